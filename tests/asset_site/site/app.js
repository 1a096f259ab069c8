// Marks the page as started; the inline start-up script of index.html loads it.
export function start() {
  document.getElementById("state").textContent = "started";
  document.documentElement.dataset.started = "yes";
}
