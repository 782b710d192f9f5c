// Starts the front end: the frame takes the whole window. The views register themselves before
// this module runs (see ../main.tsx).
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { installApiFetch } from "./apiFetch";
import { Frame } from "./Frame";
import { OpenFiles } from "./OpenFiles";
import { applyStoredAppearance } from "./theme";
import { registerFrameSlot } from "./views";
import "./fonts.css";
import "./index.css";
import "./frame.css";
import "./pieces.css";

void installApiFetch();
registerFrameSlot("overlay", OpenFiles);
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
