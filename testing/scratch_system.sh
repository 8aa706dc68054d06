# The machine's /run, /opt and /etc kept out of reach of a script that runs as
# root in a mount namespace of its own: /run and /opt become empty, /etc a
# copy under SCRATCH with an empty /etc/systemd/system. The mounts go with
# the namespace; unmount /etc/systemd/system and /etc before removing SCRATCH.
scratch_system_mounts() {  # SCRATCH
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /opt
  cp -a /etc "$1/etc"
  mount --bind "$1/etc" /etc
  mkdir -p /etc/systemd/system
  mount -t tmpfs tmpfs /etc/systemd/system
}
