/** Runs `job` once, just after the next frame is painted, so that it does not
 * weigh on that frame; or after 200 ms when no frame runs first, as in a
 * hidden window. */
export function afterPaint(job: () => void): void {
  let done = false;
  const once = () => {
    if (done) return;
    done = true;
    job();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 200);
}
