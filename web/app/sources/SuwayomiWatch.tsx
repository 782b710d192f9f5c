// The frame's side of the Suwayomi gateway: the 30 s idle check that turns a quiet managed server
// off, and the notices while a call wakes it again. Inside the desktop shell only.
import { useEffect, useRef } from "react";

import { inDesktop } from "../bridge/bridge";
import { useFrame } from "../Frame";
import { IDLE_CHECK_MS, idleTick, onSuwayomiWake } from "./suwayomi";
import { dismiss, push } from "../pieces/toasts";

export function SuwayomiWatch() {
  const frame = useFrame();
  const frameRef = useRef(frame);
  useEffect(() => {
    frameRef.current = frame;
  });
  useEffect(() => {
    if (!inDesktop()) return;
    const timer = setInterval(() => {
      const { panes } = frameRef.current;
      const pluginsOpen = panes.a === "plugins" || panes.b === "plugins";
      void idleTick(pluginsOpen, (message) => push(message, { duration: 7000 }));
    }, IDLE_CHECK_MS);
    let starting: number | null = null;
    const stopWake = onSuwayomiWake((begins, ok) => {
      if (begins) {
        starting = push("Starting Suwayomi…", { duration: 0 });
        return;
      }
      if (starting !== null) dismiss(starting);
      starting = null;
      if (!ok)
        push("Suwayomi didn't start. Try again from Plugins.", {
          kind: "error",
          duration: 9000,
          action: { label: "Plugins", onClick: () => frameRef.current.goPlugins() },
        });
    });
    return () => {
      clearInterval(timer);
      stopWake();
    };
  }, []);
  return null;
}
