// The large preview of the duplicate page that is chosen.
import { useEffect, useState } from "react";
import { dedupPageImage } from "../../app/bridge/toolCommands";
import { Icon } from "../../app/pieces/Icon";
import { pageKey, pageSel, type DupPage } from "./model";
import { READ_ONLY } from "./Groups";

export function PagePreview({
  page,
  width,
  overlay,
  selected,
  onToggle,
  onClose,
}: {
  page: DupPage;
  width: number;
  overlay: boolean;
  selected: boolean;
  onToggle(): void;
  onClose(): void;
}) {
  const key = pageKey(page);
  const [image, setImage] = useState<{ key: string; src: string } | null>(null);
  useEffect(() => {
    let current = true;
    void dedupPageImage(pageSel(page)).then((src) => {
      if (current) setImage({ key, src: typeof src === "string" ? src : "" });
    });
    return () => {
      current = false;
    };
  }, [key, page]);
  const loaded = image?.key === key ? image : null;
  return (
    <aside
      className={"kav-dup-preview" + (overlay ? " overlay" : "")}
      style={{ width }}
      aria-label="Page preview"
    >
      <header className="kav-dup-preview-head">
        <div className="kav-dup-preview-name">
          <strong>{page.chapter_label}</strong>
          <span className="kav-dup-dim">{page.name}</span>
        </div>
        <button
          type="button"
          className="kav-icon-btn"
          aria-label="Close preview"
          title="Close preview"
          onClick={onClose}
        >
          <Icon name="close" />
        </button>
      </header>
      <div className="kav-dup-preview-image">
        {!loaded ? (
          <span className="kav-dup-dim">Loading…</span>
        ) : loaded.src ? (
          <img src={loaded.src} alt={`${page.chapter_label} · ${page.name}`} />
        ) : (
          <span className="kav-dup-dim">Couldn't load this page.</span>
        )}
      </div>
      {page.deletable ? (
        <button type="button" className={"kav-btn" + (selected ? " danger-solid" : "")} onClick={onToggle}>
          {selected ? "Selected for deletion" : "Select for deletion"}
        </button>
      ) : (
        <p className="kav-dup-readonly-note">
          <Icon name="lock" size={12} /> {READ_ONLY}
        </p>
      )}
    </aside>
  );
}
