// The frame's overlays for page edits: the page editor and the volume cover dialog, each loaded
// on first use and shown while the frame holds its target.
import { lazy, Suspense } from "react";

import {
  closeCoverDialog,
  closePageEditor,
  coverSaved,
  pageEditsSaved,
  usePageEdits,
} from "../app/model/pageEdits";

const PageEditor = lazy(() => import("./PageEditor"));
const CoverDialog = lazy(() => import("./CoverDialog"));

export function EditorHost() {
  const { editor, cover } = usePageEdits();
  return (
    <Suspense fallback={null}>
      {editor && (
        <PageEditor
          key={`${editor.path}|${editor.indices.join(",")}`}
          target={editor}
          onClose={closePageEditor}
          onSaved={(answer) => pageEditsSaved(editor, answer)}
        />
      )}
      {cover && (
        <CoverDialog
          key={`${cover.path}|${cover.n}`}
          target={cover}
          onClose={closeCoverDialog}
          onSaved={(answer) => coverSaved(cover, answer)}
        />
      )}
    </Suspense>
  );
}
