// Core page API of the framework: defines window.__FRAMEWORK__ (core, event, window, webview,
// app, path, menu) and the framework's own page behaviour: window drag regions, links that open
// outside, and alert boxes drawn by the shell. Runs first, at document start, in the top frame.
(function () {
  "use strict";
  if (window.__FRAMEWORK__) return;

  // The shell gives the top frame a key and the window's label; calls without the key are refused.
  var bridgeInfo = window.__FRAMEWORK_BRIDGE__ || {};
  try {
    delete window.__FRAMEWORK_BRIDGE__;
  } catch (ignored) {}
  var bridgeKey = bridgeInfo.key || "";
  var windowLabel = bridgeInfo.label || "main";
  var handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
  var postMessage = handler ? handler.postMessage : null;
  // The shell's web process extension, where it is loaded: the same calls, with large texts and
  // byte arrays carried beside the call's JSON instead of inside it, both ways. Taken and hidden
  // before the page's own scripts run.
  var sendForBlocks = typeof window.__FRAMEWORK_BYTES__ === "function" ? window.__FRAMEWORK_BYTES__ : null;
  try {
    delete window.__FRAMEWORK_BYTES__;
  } catch (ignored) {}

  // Texts at least this long travel as blocks; shorter ones cost less inside the JSON.
  var blockMinLength = 1024;
  // Where a block stands the JSON holds {mark: index}; the mark is random, so no value of the
  // page's own can be taken for one.
  var blockMark = (function () {
    var words = new Uint32Array(4);
    crypto.getRandomValues(words);
    return "framework-block:" + Array.prototype.join.call(words, ".");
  })();

  function noop() {}

  function bytesOf(value) {
    if (value instanceof ArrayBuffer) return new Uint8Array(value);
    if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return null;
  }

  function base64Of(bytes) {
    var text = "";
    for (var i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  // Without the extension a byte array crosses as base64 text, as byte answers come back then.
  function withBytesAsText(name, value) {
    var bytes = bytesOf(value);
    return bytes ? base64Of(bytes) : value;
  }

  function send(message) {
    if (!postMessage) return Promise.reject("the shell bridge is not available");
    message.key = bridgeKey;
    return Promise.resolve(postMessage.call(handler, JSON.parse(JSON.stringify(message, withBytesAsText))));
  }

  // Texts go to the extension already in UTF-8, written into one buffer kept from call to call: the
  // extension copies them out before the call returns, and fresh memory for every call costs far more
  // than the encoding. A buffer grown past keptTextBytes serves its call only.
  var textEncoder = new TextEncoder();
  var keptTextBytes = 4 * 1024 * 1024;
  var textBuffer = new Uint8Array(0);

  // The texts among `blocks` as UTF-8 views into the kept buffer, their places in `kinds` as "t"
  // ("b" for byte arrays).
  function encodeTexts(blocks) {
    var buffer = textBuffer;
    var used = 0;
    var spans = [];
    function room(size) {
      if (buffer.length >= size) return;
      var grown = new Uint8Array(Math.max(size, Math.min(buffer.length * 2, keptTextBytes)));
      grown.set(buffer.subarray(0, used));
      buffer = grown;
    }
    var kinds = "";
    for (var i = 0; i < blocks.length; i++) {
      if (typeof blocks[i] !== "string") {
        kinds += "b";
        continue;
      }
      kinds += "t";
      var start = used;
      var rest = blocks[i];
      // One pass for a text of one byte per character; a longer encoding makes room for the rest.
      room(used + rest.length);
      for (;;) {
        var done = textEncoder.encodeInto(rest, buffer.subarray(used));
        used += done.written;
        if (done.read === rest.length) break;
        rest = rest.substring(done.read);
        room(used + rest.length * 3);
      }
      spans[i] = [start, used];
    }
    for (var j = 0; j < blocks.length; j++) {
      if (spans[j]) blocks[j] = buffer.subarray(spans[j][0], spans[j][1]);
    }
    if (buffer.length <= keptTextBytes) textBuffer = buffer;
    return kinds;
  }

  // The JSON is written as usual (toJSON, dropped undefined and functions), except that each long
  // text and each byte array is replaced by its place and handed over beside it.
  function sendWithBlocks(message) {
    if (!sendForBlocks) return send(message);
    message.key = bridgeKey;
    var blocks = [];
    var json = JSON.stringify(message, function (name, value) {
      var block;
      if (typeof value === "string") {
        if (value.length < blockMinLength) return value;
        block = value;
      } else if (value === null || typeof value !== "object" || !(block = bytesOf(value))) {
        return value;
      }
      var place = {};
      place[blockMark] = blocks.length;
      blocks.push(block);
      return place;
    });
    if (json === undefined) json = "null";
    var kinds = encodeTexts(blocks);
    return new Promise(function (resolve, reject) {
      sendForBlocks(json, blockMark, blocks, resolve, reject, kinds);
    });
  }

  // The shell answers {ok: value} or {error: text}; a refusal rejects with the text itself.
  function invoke(command, args) {
    return answerOf(sendWithBlocks({ cmd: String(command), args: args === undefined || args === null ? {} : args }));
  }

  // Sent at once, also while the page's thread then stays busy: a sign of life for the shell's wait
  // for the page's save.
  function stillSaving() {
    send({ saving: true }).catch(noop);
  }

  // Kept for callers that wait for bytes: every call now brings bytes back as a Uint8Array, or as
  // base64 text where the extension is not loaded.
  function invokeForBytes(command, args) {
    return invoke(command, args);
  }

  function answerOf(sent) {
    return sent.then(
      function (envelope) {
        if (envelope && Object.prototype.hasOwnProperty.call(envelope, "error")) throw envelope.error;
        return envelope ? envelope.ok : undefined;
      },
      function (error) {
        throw error && error.message ? error.message : error;
      },
    );
  }

  // Events: the page keeps the handlers, the shell learns which names this page waits for.
  var listeners = Object.create(null);
  var nextHandlerId = 1;

  function removeListener(event, id) {
    var forEvent = listeners[event];
    if (!forEvent || !(id in forEvent)) return false;
    delete forEvent[id];
    return true;
  }

  function listen(event, handlerFn) {
    var id = nextHandlerId++;
    (listeners[event] = listeners[event] || Object.create(null))[id] = handlerFn;
    return invoke("plugin:event|listen", { event: event, handler: id }).then(
      function () {
        return function unlisten() {
          if (removeListener(event, id)) invoke("plugin:event|unlisten", { event: event, eventId: id }).catch(noop);
        };
      },
      function (error) {
        removeListener(event, id);
        throw error;
      },
    );
  }

  function once(event, handlerFn) {
    var unlisten = null;
    var fired = false;
    return listen(event, function (payload) {
      if (fired) return;
      fired = true;
      if (unlisten) unlisten();
      handlerFn(payload);
    }).then(function (fn) {
      unlisten = fn;
      if (fired) fn();
      return fn;
    });
  }

  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: event, payload: payload === undefined ? null : payload }).then(noop);
  }

  function dispatch(event, id, payload) {
    var forEvent = listeners[event];
    if (!forEvent) return;
    Object.keys(forEvent).forEach(function (key) {
      var fn = forEvent[key];
      if (!fn) return;
      try {
        fn({ event: event, id: id, payload: payload });
      } catch (error) {
        console.error(error);
      }
    });
  }

  function windowCall(command, args) {
    return invoke("plugin:window|" + command, args || {});
  }

  function makeWindowHandle(label) {
    function call(command) {
      return function () {
        return windowCall(command, label === windowLabel ? {} : { label: label });
      };
    }
    function done(command) {
      var fn = call(command);
      return function () {
        return fn().then(noop);
      };
    }
    return {
      label: label,
      setFocus: done("set_focus"),
      show: done("show"),
      unminimize: done("unminimize"),
      minimize: done("minimize"),
      maximize: done("maximize"),
      toggleMaximize: done("toggle_maximize"),
      close: done("close"),
      startDragging: done("start_dragging"),
      isFocused: call("is_focused"),
      isMaximized: call("is_maximized"),
      isMinimized: call("is_minimized"),
      isFullscreen: call("is_fullscreen"),
      innerSize: call("inner_size"),
      outerPosition: call("outer_position"),
      scaleFactor: call("scale_factor"),
      title: call("title"),
      onResized: function (fn) {
        return listen("window://resized", function (event) {
          fn(event.payload);
        });
      },
      onFocusChanged: function (fn) {
        return Promise.all([
          listen("window://focus", function () {
            fn(true);
          }),
          listen("window://blur", function () {
            fn(false);
          }),
        ]).then(function (unlistens) {
          return function () {
            unlistens.forEach(function (unlisten) {
              unlisten();
            });
          };
        });
      },
    };
  }

  // Application menu: item actions stay in the page; the shell reports clicks by item id.
  var menuActions = Object.create(null);
  var menuListening = null;
  var currentMenu = null;
  var menuItemCounter = 0;

  function describeMenu(items, actions) {
    return (items || []).map(function (item) {
      var copy = {};
      Object.keys(item).forEach(function (key) {
        if (key !== "action" && key !== "items") copy[key] = item[key];
      });
      if (item.items) {
        copy.items = describeMenu(item.items, actions);
      } else if (!item.separator && !item.role) {
        if (!copy.id) copy.id = "menu-item-" + ++menuItemCounter;
        if (typeof item.action === "function") actions[copy.id] = item.action;
      }
      return copy;
    });
  }

  function setAppMenu(items) {
    var actions = Object.create(null);
    var description = describeMenu(items, actions);
    if (!menuListening) {
      menuListening = listen("framework://menu-click", function (event) {
        var action = menuActions[event.payload];
        if (action) action(event.payload);
      }).catch(function (error) {
        menuListening = null;
        throw error;
      });
    }
    return menuListening
      .then(function () {
        return invoke("plugin:menu|new", { items: description });
      })
      .then(function (rid) {
        return invoke("plugin:menu|set_as_app_menu", { rid: rid }).then(function () {
          menuActions = actions;
          var previous = currentMenu;
          currentMenu = rid;
          if (previous !== null) invoke("plugin:resources|close", { rid: previous }).catch(noop);
        });
      });
  }

  var currentWindow = makeWindowHandle(windowLabel);

  var api = {
    core: { invoke: invoke, invokeForBytes: invokeForBytes, stillSaving: stillSaving },
    event: { listen: listen, once: once, emit: emit },
    window: {
      getCurrentWindow: function () {
        return currentWindow;
      },
    },
    webview: {
      setZoom: function (factor) {
        return invoke("plugin:webview|set_webview_zoom", { value: factor }).then(noop);
      },
    },
    app: {
      getName: function () {
        return invoke("plugin:app|name");
      },
      getVersion: function () {
        return invoke("plugin:app|version");
      },
      getIdentifier: function () {
        return invoke("plugin:app|identifier");
      },
    },
    path: {
      homeDir: function () {
        return invoke("plugin:path|resolve_directory", { directory: "home" });
      },
      appDataDir: function () {
        return invoke("plugin:path|resolve_directory", { directory: "appData" });
      },
      join: function () {
        return invoke("plugin:path|join", { paths: Array.prototype.slice.call(arguments) });
      },
      dirname: function (path) {
        return invoke("plugin:path|dirname", { path: path });
      },
      basename: function (path, ext) {
        return invoke("plugin:path|basename", { path: path, ext: ext === undefined ? null : ext });
      },
    },
    menu: { setAppMenu: setAppMenu },
  };
  Object.defineProperty(api, "__dispatch", { value: dispatch });
  Object.defineProperty(window, "__FRAMEWORK__", {
    value: api,
    writable: false,
    configurable: false,
    enumerable: false,
  });

  // A left press on a drag region moves the window; a double press toggles maximise.
  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    var target = event.target;
    if (!(target instanceof Element) || !target.hasAttribute("data-window-drag-region")) return;
    event.preventDefault();
    if (event.detail === 2) windowCall("internal_toggle_maximize").catch(noop);
    else if (event.detail === 1) windowCall("start_dragging").catch(noop);
  });

  // Links meant for a new window open in the person's default handler.
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var target = event.target instanceof Element ? event.target.closest("a[href]") : null;
    if (!target || target.target !== "_blank") return;
    if (!/^(https?:\/\/|mailto:|tel:)/i.test(target.href)) return;
    event.preventDefault();
    invoke("plugin:shell|open", { path: target.href }).catch(noop);
  });

  // alert() becomes the shell's message box; it cannot block the page, so it returns at once.
  // confirm() must answer synchronously, so it stays WebKit's own (native GTK) dialog.
  window.alert = function (message) {
    invoke("plugin:dialog|message", { message: message === undefined ? "" : String(message), kind: "info" }).catch(
      noop,
    );
  };

  send({ ready: true }).catch(noop);
})();
