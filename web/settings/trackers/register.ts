// The tracker dialogs are frame overlays, opened from the series view, Discover and the Plug-ins page.
import { registerFrameSlot } from "../../app/views";
import "./trackers.css";
import { TrackerOverlays } from "./TrackerOverlays";

registerFrameSlot("overlay", TrackerOverlays);
