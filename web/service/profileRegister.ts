// The own profile: its view, and the frame's profile host (publishing, presence, notices, badges).
import { lazyView, registerFrameSlot, registerView } from "../app/views";
import { ProfileHost } from "./ProfileHost";

registerFrameSlot("overlay", ProfileHost);
registerView(
  "profile",
  lazyView(() => import("./ProfilePage")),
);
