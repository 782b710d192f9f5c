// Starts the front end: the frame takes the whole window. The views register themselves before
// this module runs (see ../main.tsx).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { loadDesktopToken } from "./account/client";
import { loadHostedSignIn } from "./account/hosted";
import { installApiFetch } from "./bridge/apiFetch";
import { Frame } from "./Frame";
import { OpenFiles } from "./openFiles/OpenFiles";
import { RemoteHost } from "./remote/RemoteHost";
import { applyStoredAppearance } from "./theme/theme";
import { registerFrameSlot } from "./views";
import "./theme/fonts.css";
import "./theme/index.css";
import "./frame.css";
import "./pieces/pieces.css";

void installApiFetch();
// The account's token is at hand before anything asks for it.
void loadDesktopToken();
void loadHostedSignIn();
registerFrameSlot("overlay", OpenFiles);
registerFrameSlot("overlay", RemoteHost);
// The stored font and theme are in effect before the first render.
applyStoredAppearance();

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <Frame />
    </StrictMode>,
  );
}
