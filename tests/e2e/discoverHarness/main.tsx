// The whole front end with the Discover drawer opened from a frame overlay, for the browser test
// while the Discover page itself is not there: `?drawer=ID` opens that catalogue series once the
// catalogue has it, and `window.openDrawer(id)` opens another.
import { useEffect, useState } from "react";

import "../../../web/views";
import { useFrame } from "../../../web/app/Frame";
import { registerFrameSlot } from "../../../web/app/views";
import { SeriesDrawer } from "../../../web/sources/discover/drawer/SeriesDrawer";

function DrawerHost() {
  const frame = useFrame();
  const [id, setId] = useState(() => new URLSearchParams(location.search).get("drawer"));
  useEffect(() => {
    Object.assign(window, { openDrawer: (next: string) => setId(next) });
  }, []);
  const record = id ? frame.catalog.list.find((r) => String(r.id) === id) : undefined;
  if (!record) return null;
  return (
    <SeriesDrawer
      key={id}
      series={record}
      onClose={() => setId(null)}
      onOpenSeries={(r) => setId(String(r.id))}
    />
  );
}

registerFrameSlot("overlay", DrawerHost);
// After the overlay is registered, so the frame draws it.
void import("../../../web/app/main");
