// Page API of the opener facility; installed on window.__FRAMEWORK__ when it exists.
(function () {
  if (!window.__FRAMEWORK__) return;
})();
