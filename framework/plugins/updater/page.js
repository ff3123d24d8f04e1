// Page API of the updater facility; installed on window.__FRAMEWORK__ when it exists.
(function () {
  if (!window.__FRAMEWORK__) return;
})();
