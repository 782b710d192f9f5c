// Full screen: the desktop window's own, or the browser's.
import { inDesktop } from "../app/bridge/bridge";
import { setFullscreen as setWindowFullscreen } from "../app/plugins/window";

export async function toggleFullscreen(on: boolean) {
  if (inDesktop()) {
    await setWindowFullscreen(on).catch(() => {});
    return;
  }
  try {
    if (on && !document.fullscreenElement) await document.documentElement.requestFullscreen();
    if (!on && document.fullscreenElement) await document.exitFullscreen();
  } catch {
    // a plain browser may refuse without a user gesture
  }
}
