// The sign-in panel is a frame overlay, opened by every "Sign in" of the front end.
import { registerFrameSlot } from "../app/views";
import { SignInOverlay } from "./SignInOverlay";

registerFrameSlot("overlay", SignInOverlay);
