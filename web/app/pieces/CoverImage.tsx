// The lazy cover image with its skeleton and fallback.
import { useEffect, useRef, useState, type CSSProperties } from "react";

// ---------------------------------------------------------------------------------------------
// Cover image

export function CoverImage({
  src,
  fallback,
  alt,
  style,
  skeletonStyle,
  eager = false,
}: {
  src: string | null | undefined;
  fallback?: string | null;
  alt: string;
  style?: CSSProperties;
  skeletonStyle?: CSSProperties;
  eager?: boolean;
}) {
  const box = useRef<HTMLDivElement>(null);
  const [near, setNear] = useState(eager);
  const [state, setState] = useState<{
    key: string;
    current: string | null;
    loaded: boolean;
    instant: boolean;
    failed: boolean;
  }>({ key: "", current: null, loaded: false, instant: false, failed: false });
  const key = `${src ?? ""}\n${fallback ?? ""}`;
  if (state.key !== key)
    setState({ key, current: src || fallback || null, loaded: false, instant: false, failed: false });

  useEffect(() => {
    if (near) return;
    const el = box.current;
    if (!el || typeof IntersectionObserver === "undefined") {
      setNear(true);
      return;
    }
    const observer = new IntersectionObserver(
      (entries) => entries.some((e) => e.isIntersecting) && setNear(true),
      {
        rootMargin: "600px",
      },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [near]);

  const onError = () =>
    setState((s) =>
      fallback && s.current !== fallback
        ? { ...s, current: fallback }
        : { ...s, current: null, failed: true },
    );

  return (
    <div ref={box} className="kav-cover" style={style}>
      {!state.loaded && !state.failed && <div className="kav-skel" style={skeletonStyle} />}
      {near && state.current && (
        <img
          src={state.current}
          alt={alt}
          decoding="async"
          className={"kav-cover-img" + (state.loaded ? " loaded" : "") + (state.instant ? " instant" : "")}
          ref={(img) => {
            if (img?.complete && img.naturalWidth > 0 && !state.loaded)
              setState((s) => ({ ...s, loaded: true, instant: true }));
          }}
          onLoad={() => setState((s) => ({ ...s, loaded: true }))}
          onError={onError}
        />
      )}
    </div>
  );
}
