/*
 * Makes the per-window key and the page script that carries it. new_bridge_key fills 16 bytes from
 * the kernel's random source and writes each byte as two lowercase hex digits. bridge_script
 * pastes a key into the script text at its one @KEY@ marker, so the key lives only in the script's
 * closure. The script sends every call as {cmd, args, key} and turns the JSON answer into a
 * resolved value or a thrown error.
 */
#include "bridge_script.hpp"

#include <fmt/format.h>
#include <sys/random.h>

#include <array>
#include <cstdint>

namespace zolve::shell {

std::string new_bridge_key() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    // getrandom may fill fewer bytes than asked, or fail with -1; the loop carries on from the
    // count already filled until all 16 bytes are set.
    while (filled < bytes.size()) {
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        }
    }
    std::string key;
    for (const std::uint8_t byte : bytes) {
        // Each byte becomes two zero-padded digits, so 0x0a gives "0a" and the key is always 32
        // characters.
        key += fmt::format("{:02x}", byte);
    }
    return key;
}

std::string bridge_script(std::string_view key) {
    std::string script = R"js((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.zolve;
  if (!channel || window.top !== window) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const key = '@KEY@';
  const send = (cmd, args) => post({ cmd, args, key }).then((text) => {
    const answer = parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
  const listeners = new Map();
  let nextId = 1;
  const invoke = (command, args) => {
    if (typeof command !== 'string') return Promise.reject('the command name must be a string');
    if (args === undefined) args = {};
    if (args === null || typeof args !== 'object' || Array.isArray(args)) {
      return Promise.reject('the arguments of a command must be an object');
    }
    return send(command, args);
  };
  const listen = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen takes an event name and a function');
    }
    const id = nextId++;
    listeners.set(id, { event, handler });
    return send('core:event|listen', { event, handler: id }).then(() => {
      return () => {
        if (!listeners.delete(id)) return;
        send('core:event|unlisten', { event, eventId: id }).catch(() => {});
      };
    }, (error) => {
      listeners.delete(id);
      throw error;
    });
  };
  const deliver = (event, payloadJson) => {
    const payload = parse(payloadJson);
    for (const entry of Array.from(listeners.values())) {
      if (entry.event === event) {
        try { entry.handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
      }
    }
  };
  Object.defineProperty(window, '__ZOLVE_IPC__', {
    value: Object.freeze({ invoke, listen }), enumerable: true, configurable: false, writable: false,
  });
  Object.defineProperty(window, '__ZOLVE_IPC_EVENT__', {
    value: deliver, enumerable: false, configurable: false, writable: false,
  });
})();
)js";
    // Replaces the five characters of @KEY@ in place. The key lands inside single quotes in the
    // script, and hex keys from new_bridge_key need no escaping there.
    script.replace(script.find("@KEY@"), 5, key);
    return script;
}

}  // namespace zolve::shell
