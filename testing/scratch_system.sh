# The machine's /run, /opt, /etc and /var/lib kept out of reach of a script
# that runs as root in a mount namespace of its own: /run and /opt become
# empty, /etc a copy under SCRATCH with an empty /etc/systemd/system, and
# /var/lib the machine's seen through an overlay whose changes go to SCRATCH.
# The mounts go with the namespace; unmount /var/lib, /etc/systemd/system and
# /etc before removing SCRATCH.
scratch_system_mounts() {  # SCRATCH
  mount -t tmpfs tmpfs /run
  mount -t tmpfs tmpfs /opt
  cp -a /etc "$1/etc"
  mount --bind "$1/etc" /etc
  mkdir -p /etc/systemd/system
  mount -t tmpfs tmpfs /etc/systemd/system
  mkdir -p "$1/var-lib/changes" "$1/var-lib/work"
  mount -t overlay overlay \
    -o "lowerdir=/var/lib,upperdir=$1/var-lib/changes,workdir=$1/var-lib/work" /var/lib
}
