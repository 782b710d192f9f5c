// A source's icon, fetched as data through the gateway (it never wakes the server); a letter
// stands in while there is none.
import { useEffect, useState } from "react";

import { sourceLabel, type Source } from "../sources/matching";
import { sourceIconData } from "../sources/suwayomi";

export function SourceIcon({ source, size = 20 }: { source: Source; size?: number }) {
  const [data, setData] = useState<{ path: string; src: string }>({ path: "", src: "" });
  const path = source.icon_url ?? "";
  useEffect(() => {
    let wanted = true;
    void sourceIconData(path).then((src) => wanted && setData({ path, src }));
    return () => {
      wanted = false;
    };
  }, [path]);
  const style = { width: size, height: size };
  if (data.path === path && data.src) return <img className="src-icon" src={data.src} alt="" style={style} />;
  return (
    <span className="src-icon letter" style={style} aria-hidden="true">
      {sourceLabel(source).charAt(0).toUpperCase()}
    </span>
  );
}
