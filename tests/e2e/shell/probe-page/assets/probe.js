// Marks the page as started; the tests read this to tell a fresh page from an old one.
window.probeStartedAt = performance.timeOrigin;
window.probeReady = true;
document.getElementById("app").dataset.ready = "yes";
