// The one reader controller of the run: it outlives the reader view, so its page cache and
// preferences survive leaving and re-entering the reader.
import { registerGamepadReader } from "../app/gamepad/state";
import { onPagesEdited } from "../app/model/pageEdits";
import { registerPresenceReader, type PresenceReader } from "../app/presence/reader";
import { registerRemoteReader } from "../app/remote/reader";
import { ReaderController } from "./controller";
import { remoteReaderOf, type ReaderSurface } from "./remote";

export const controller = new ReaderController();

onPagesEdited(() => controller.forgetPages());

// Remote devices steer the reader; the view lends its own switches while it shows.
let surface: ReaderSurface | null = null;
export const setRemoteSurface = (s: ReaderSurface | null) => void (surface = s);
registerRemoteReader(remoteReaderOf(controller, () => surface));
// Presence shows the reading position.
registerPresenceReader(controller as unknown as PresenceReader);
// A controller's chapter buttons step through the reader's own chapters.
registerGamepadReader({
  nextChapter: () => void controller.nextChapter(),
  prevChapter: () => void controller.prevChapter(),
});
