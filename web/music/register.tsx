// The music player's place in the frame: its title-bar spot, the floating player and video tile,
// the engine's start while the plug-in is on, and the presence activity of what is being read.
import { useEffect } from "react";

import { useFrame } from "../app/Frame";
import { PresenceHost } from "../app/presence/presenceHost";
import { registerFrameSlot } from "../app/views";
import { MusicFloatingPlayer } from "./MusicFloatingPlayer";
import { MusicTitleBarSlot } from "./MusicTitleBar";
import { MusicVideoTile } from "./MusicVideoTile";
import { musicEnabledIs, startMusic } from "./player";

function MusicTitleBarHost() {
  const frame = useFrame();
  return <MusicTitleBarSlot on={frame.pluginSwitches.music && frame.pluginSupport.music} />;
}

function MusicHost() {
  const frame = useFrame();
  const on = frame.pluginSwitches.music && frame.pluginSupport.music;
  useEffect(() => {
    // Off pauses and tells remote clients; on again in the same run does not start it twice.
    musicEnabledIs(on);
    if (on) void startMusic();
  }, [on]);
  return (
    <>
      <MusicFloatingPlayer on={on} hidden={frame.readerFullscreen} />
      <MusicVideoTile on={on} />
    </>
  );
}

registerFrameSlot("titlebar", MusicTitleBarHost);
registerFrameSlot("overlay", MusicHost);
registerFrameSlot("overlay", PresenceHost);
