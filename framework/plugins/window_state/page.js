// Page API of the window_state facility; installed on window.__FRAMEWORK__ when it exists.
(function () {
  if (!window.__FRAMEWORK__) return;
})();
