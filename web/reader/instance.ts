// The one reader controller of the run: it outlives the reader view, so its page cache and
// preferences survive leaving and re-entering the reader.
import { registerGamepadReader } from "../app/gamepad/state";
import { onPagesEdited } from "../app/pageEdits";
import { ReaderController } from "./controller";

export const controller = new ReaderController();

onPagesEdited(() => controller.forgetPages());
// A controller's chapter buttons step through the reader's own chapters.
registerGamepadReader({
  nextChapter: () => void controller.nextChapter(),
  prevChapter: () => void controller.prevChapter(),
});
