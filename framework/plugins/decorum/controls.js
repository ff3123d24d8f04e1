// Window buttons for the page-drawn title bar: every element that carries the controls anchor
// attribute gets minimise, maximise and close buttons, also when it appears later.
(function () {
  const api = window.__FRAMEWORK__;
  if (!api || window.__DECORUM_INSTALLED__) return;
  window.__DECORUM_INSTALLED__ = true;

  const anchorAttribute = "data-decorum-controls-anchor";
  const icons = {
    minimize:
      '<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 5h10" stroke="currentColor"/></svg>',
    maximize:
      '<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><rect x="0.5" y="0.5" width="9" height="9" fill="none" stroke="currentColor"/></svg>',
    close:
      '<svg width="10" height="10" viewBox="0 0 10 10" aria-hidden="true"><path d="M0 0l10 10M10 0L0 10" stroke="currentColor"/></svg>',
  };
  const actions = {
    minimize: (current) => current.minimize(),
    maximize: (current) => current.toggleMaximize(),
    close: (current) => current.close(),
  };
  const labels = { minimize: "Minimize", maximize: "Maximize", close: "Close" };

  const style =
    ".decorum-tb-btn{display:inline-flex;align-items:center;justify-content:center;width:46px;height:100%;" +
    "padding:0;margin:0;border:0;background:transparent;color:inherit;cursor:default;-webkit-app-region:no-drag}" +
    ".decorum-tb-btn:hover{background:rgba(127,127,127,.2)}" +
    "#decorum-tb-close:hover{background:#e81123;color:#fff}" +
    "[" +
    anchorAttribute +
    "]{display:flex;align-items:stretch}";

  function installStyle() {
    if (document.getElementById("decorum-tb-style")) return;
    const element = document.createElement("style");
    element.id = "decorum-tb-style";
    element.textContent = style;
    (document.head || document.documentElement).appendChild(element);
  }

  function fill(anchor) {
    if (anchor.hasAttribute("data-decorum-filled")) return;
    anchor.setAttribute("data-decorum-filled", "");
    installStyle();
    for (const kind of ["minimize", "maximize", "close"]) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "decorum-tb-btn";
      button.id = "decorum-tb-" + kind;
      button.setAttribute("aria-label", labels[kind]);
      button.innerHTML = icons[kind];
      button.addEventListener("mousedown", (event) => event.stopPropagation());
      button.addEventListener("click", (event) => {
        event.preventDefault();
        actions[kind](api.window.getCurrentWindow()).catch(() => {});
      });
      anchor.appendChild(button);
    }
  }

  function scan(root) {
    if (root.nodeType !== 1) return;
    if (root.hasAttribute(anchorAttribute)) fill(root);
    root.querySelectorAll("[" + anchorAttribute + "]").forEach(fill);
  }

  new MutationObserver((records) => {
    for (const record of records) {
      record.addedNodes.forEach(scan);
      if (record.type === "attributes") scan(record.target);
    }
  }).observe(document.documentElement, {
    childList: true,
    subtree: true,
    attributes: true,
    attributeFilter: [anchorAttribute],
  });
  document.addEventListener("DOMContentLoaded", () => scan(document.documentElement));
})();
