#pragma once

// The credential store over the Secret Service of the user's session
// (gnome-keyring, KWallet, KeePassXC) through libsecret. An entry is the item
// with the attributes service = com.zolvevpn.desktop and account = the
// entry's name; new items go to the default collection. This mapping finds
// the entries of earlier starts, so it stays as it is.
//
// A lookup of a locked item answers "not found" when the unlock prompt fails,
// which would make the caller replace a key that still protects the page's
// store. So an entry counts as missing only when a search that includes
// locked items finds none; an item that stays locked is a read failure.
//
// Every call is synchronous on a connection of its own (libsecret runs a
// private main context for it), so it may run on any thread but the GTK one,
// where a prompt could wait on the loop that the call blocks.

#include "zolve/identity/credential_store.hpp"

namespace zolve::desktop_linux {

class SecretServiceStore final : public identity::CredentialStore {
  public:
    Result<std::optional<std::string>> read(std::string_view name) override;
    Result<void> write(std::string_view name, std::string_view secret) override;
};

}  // namespace zolve::desktop_linux
