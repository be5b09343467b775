/*
 * Builds the JavaScript that gives a page its bridge object, and the calls that pass lines to it.
 * The page script turns invoke into a JSON line with a numeric id, hands it to the transport's
 * send, and settles the matching promise when a line with that id comes back through receive.
 * Running the script again in the same page returns at once, so waiting calls and subscriptions
 * survive.
 */
#include "shell/page_script.h"

#include <fmt/format.h>

#include "support/json.h"

namespace quorvane::shell {

namespace {

// The receiver that page_receive_call() reaches when a backend has no `connect` of its own.
constexpr std::string_view receive_global = "__QUORVANE_SHELL_RECEIVE__";

// Calls wait for their answer by id; events go to the callbacks subscribed to their name. An answer
// for no waiting call (a reloaded page's) is dropped. Callbacks that throw do not stop the others.
constexpr std::string_view script_template = R"js((() => {{
  "use strict";
  if (Object.prototype.hasOwnProperty.call(window, "__QUORVANE_SHELL__")) return;
  const label = {label};
  const send = {send};
  const connect = {connect};
  const pending = new Map();
  const subscribers = new Map();
  let next_id = 1;
  const report = (error) => setTimeout(() => {{ throw error; }}, 0);
  const receive = (text) => {{
    let message;
    try {{
      message = JSON.parse(String(text));
    }} catch (error) {{
      report(error);
      return;
    }}
    if (message === null || typeof message !== "object" || Array.isArray(message)) return;
    if (typeof message.event === "string") {{
      const callbacks = subscribers.get(message.event);
      if (!callbacks) return;
      for (const callback of [...callbacks]) {{
        try {{
          callback(message.payload === undefined ? null : message.payload);
        }} catch (error) {{
          report(error);
        }}
      }}
      return;
    }}
    if (typeof message.id === "number") {{
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if (Object.prototype.hasOwnProperty.call(message, "err")) call.reject(message.err);
      else call.resolve(message.ok === undefined ? null : message.ok);
      return;
    }}
    if (Object.prototype.hasOwnProperty.call(message, "error")) report(new Error(String(message.error)));
  }};
  const bridge = Object.freeze({{
    label,
    invoke(cmd, args) {{
      return new Promise((resolve, reject) => {{
        const id = next_id++;
        pending.set(id, {{ resolve, reject }});
        try {{
          send(JSON.stringify({{ id, cmd: String(cmd), args: args === undefined ? {{}} : args }}));
        }} catch (error) {{
          pending.delete(id);
          reject(error);
        }}
      }});
    }},
    subscribe(event, callback) {{
      const name = String(event);
      let callbacks = subscribers.get(name);
      if (!callbacks) {{
        callbacks = new Set();
        subscribers.set(name, callbacks);
      }}
      // A wrapper per call: subscribing one callback twice delivers twice, and each unsubscribe ends one.
      const entry = (payload) => callback(payload);
      callbacks.add(entry);
      return () => {{
        callbacks.delete(entry);
        if (callbacks.size === 0 && subscribers.get(name) === callbacks) subscribers.delete(name);
      }};
    }},
  }});
  Object.defineProperty(window, "__QUORVANE_SHELL__", {{ value: bridge, enumerable: false }});
  connect(receive);
}})();
)js";

}  // namespace

// The label is inserted as a quoted JSON string, but send and connect go in as raw JavaScript and
// must each be an expression that yields a function taking one argument.
std::string page_script(std::string_view window_label, const PageTransport& transport) {
    // Without a connect of its own, the transport gets one that stores the receiver as a window
    // property, where page_receive_call finds it. A transport that brings its own connect must
    // pass lines to that receiver itself, since the property is then not defined by this script.
    const std::string connect =
        transport.connect.empty()
            ? fmt::format("(receive) => Object.defineProperty(window, \"{}\", {{ value: receive, enumerable: false }})",
                          receive_global)
            : transport.connect;
    // Doubled braces in the template come out as single ones. Inserted arguments are not parsed
    // for braces, so the JavaScript in send and connect is written with ordinary ones.
    return fmt::format(script_template, fmt::arg("label", support::json::quote(window_label)),
                       fmt::arg("send", transport.send), fmt::arg("connect", connect));
}

// The line is passed as a string literal, which receive parses as JSON itself: {"id":1} becomes an
// argument of "{\"id\":1}". The closing semicolon lets PageOutbox join several calls into one
// script.
std::string page_receive_call(std::string_view line) {
    return fmt::format("window.{}({});", receive_global, support::json::quote(line));
}

}  // namespace quorvane::shell
