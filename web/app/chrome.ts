// The frame's own chrome: the title bar with the banner strip under it, the rail, the library
// roots' host, the update offer and the welcome tour; and the backdrop picture behind it all.
import { installBackdrop } from "./backdrop/backdrop";
import { BannerLine } from "./notify/BannerStrip";
import { LibraryHost } from "./roots/LibraryHost";
import { Rail } from "./rail/Rail";
import { TitleBar } from "./titlebar/TitleBar";
import { UpdateHost } from "./update/UpdateHost";
import { ShareHost } from "./share/ShareHost";
import { WelcomeTour } from "./tour/WelcomeTour";
import { SuwayomiWatch } from "./sources/SuwayomiWatch";
import { NewChaptersHost } from "./newChapters/NewChaptersHost";
import { registerFrameSlot } from "./views";
import { GamepadHost } from "./gamepad/GamepadHost";

registerFrameSlot("titlebar", TitleBar);
registerFrameSlot("strip", BannerLine);
registerFrameSlot("rail", Rail);
registerFrameSlot("overlay", LibraryHost);
registerFrameSlot("overlay", WelcomeTour);
registerFrameSlot("overlay", UpdateHost);
registerFrameSlot("overlay", SuwayomiWatch);
registerFrameSlot("overlay", ShareHost);
registerFrameSlot("overlay", NewChaptersHost);
registerFrameSlot("overlay", GamepadHost);
installBackdrop();
