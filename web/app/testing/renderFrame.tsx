// Renders the application frame in a unit test and hands back its current API.
import { render } from "@testing-library/react";
import { useEffect } from "react";

import { Frame, useFrame, type FrameApi } from "../Frame";

export function renderFrame(): FrameApi {
  let api!: FrameApi;
  function Grab() {
    const frame = useFrame();
    useEffect(() => {
      api = frame;
    });
    return null;
  }
  render(
    <Frame>
      <Grab />
    </Frame>,
  );
  // Always the latest API, as the frame re-renders.
  return new Proxy({} as FrameApi, { get: (_t, k) => api[k as keyof FrameApi] });
}
