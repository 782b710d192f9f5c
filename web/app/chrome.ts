// The frame's own chrome: the title bar, the rail, the library roots' host and the welcome tour.
import { LibraryHost } from "./roots/LibraryHost";
import { Rail } from "./rail/Rail";
import { TitleBar } from "./titlebar/TitleBar";
import { WelcomeTour } from "./tour/WelcomeTour";
import { registerFrameSlot } from "./views";

registerFrameSlot("titlebar", TitleBar);
registerFrameSlot("rail", Rail);
registerFrameSlot("overlay", LibraryHost);
registerFrameSlot("overlay", WelcomeTour);
