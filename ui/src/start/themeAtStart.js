// Puts the shown theme on the root element before the first paint: the
// choice the page last showed (kept under "savrun-tema"), else the one in
// the stored settings, else the system's. Run as a plain script in the
// head of index.html (inlined by the build, allowed by its hash in the
// page's policy); the page's theme code keeps it up to date afterwards.
(function () {
  var choice = null;
  try {
    choice = window.localStorage.getItem("savrun-tema");
    if (choice === null) {
      var stored = JSON.parse(window.localStorage.getItem("savrun.settings.v2") || "null");
      if (stored && typeof stored.theme === "string") choice = stored.theme;
    }
  } catch (e) {
    choice = null;
  }
  var systemDark =
    typeof window.matchMedia === "function" && window.matchMedia("(prefers-color-scheme: dark)").matches;
  var dark = choice === null || choice === "system" ? systemDark : choice !== "light";
  var root = document.documentElement;
  root.setAttribute("data-theme", dark ? "dark" : "light");
  root.classList.add("app");
  if (/mac/i.test(navigator.platform || navigator.userAgent || "")) root.classList.add("mac");
})();
