// Page API of the notification facility; installed on window.__FRAMEWORK__ when it exists.
(function () {
  if (!window.__FRAMEWORK__) return;
})();
