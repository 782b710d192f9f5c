// The plug-in switches the frame holds (on unless stored "0") and which plug-ins this platform
// supports, decided once at start.
import { useCallback, useState } from "react";

import { inDesktop } from "../bridge/bridge";
import { readFlagOn, writeFlag } from "../bridge/storage";
import { platform, type Platform } from "../titlebar/platform";

export const SWITCH_KEYS = {
  narrator: "kavrel.plugins.narrator",
  translate: "kavrel.plugins.translate",
  learn: "kavrel.plugins.learn",
  readtogether: "kavrel.plugins.readtogether",
  music: "kavrel.plugins.music",
  tracking: "kavrel.plugins.tracking",
} as const;

export type SwitchId = keyof typeof SWITCH_KEYS;
export type PluginSwitches = Record<SwitchId, boolean>;

export function readSwitches(): PluginSwitches {
  const out = {} as PluginSwitches;
  for (const [id, key] of Object.entries(SWITCH_KEYS)) out[id as SwitchId] = readFlagOn(key);
  return out;
}

export interface PluginSupport {
  platform: Platform;
  narrator: boolean;
  translate: boolean;
  learn: boolean;
  music: boolean;
  /** Whether the managed Suwayomi server installs with one click here. */
  oneClick: boolean;
}

/** What this platform offers: page translation and its aids in the shell on macOS and Windows. */
export function pluginSupport(desktop = inDesktop(), os: Platform = platform()): PluginSupport {
  const macOrWindows = desktop && (os === "mac" || os === "windows");
  const speech = typeof window !== "undefined" && "speechSynthesis" in window;
  return {
    platform: os,
    narrator: macOrWindows && speech,
    translate: macOrWindows,
    learn: macOrWindows,
    music: desktop,
    oneClick: macOrWindows,
  };
}

/** The frame's copy of the switches and support; a change is stored at once. */
export function usePluginSwitches() {
  const [switches, setSwitches] = useState<PluginSwitches>(readSwitches);
  const [support] = useState<PluginSupport>(() => pluginSupport());
  const setSwitch = useCallback((id: SwitchId, on: boolean) => {
    writeFlag(SWITCH_KEYS[id], on);
    setSwitches((s) => ({ ...s, [id]: on }));
  }, []);
  return { switches, support, setSwitch };
}
