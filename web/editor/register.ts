// The page editor and the cover dialog are frame overlays, opened from any view.
import { registerFrameSlot } from "../app/views";
import { EditorHost } from "./EditorHost";

registerFrameSlot("overlay", EditorHost);
