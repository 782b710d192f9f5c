// The reader's sheet of keyboard shortcuts.

export function Shortcuts({ strip, onClose }: { strip: boolean; onClose(): void }) {
  const rows: [string, string, string][] = strip
    ? [
        ["Navigate", "Scroll", ""],
        ["Navigate", "Space", "Read down"],
        ["Navigate", "← →", "Previous / next chapter"],
        ["Navigate", "Home End", "Top / bottom of the chapter"],
        ["View", "Ctrl + scroll", "Strip width"],
        ["View", "F", "Fullscreen"],
        ["More", "P", "Auto-turn"],
        ["More", "Esc", "Back to the series"],
        ["More", "🎮", "A game controller works too"],
      ]
    : [
        ["Navigate", "← →", "Turn the page"],
        ["Navigate", "Two-finger swipe", "On a trackpad"],
        ["Navigate", "🎮 A B", "With a controller"],
        ["View", "Double-click", "Zoom in or out"],
        ["View", "Drag", "Pan a zoomed page"],
        ["View", "F", "Fullscreen"],
        ["More", "P", "Auto-turn"],
        ["More", "Esc", "Back to the series"],
      ];
  const groups = [...new Set(rows.map((r) => r[0]))];
  return (
    <div className="reader-popup reader-shortcuts" role="dialog" aria-label="Keyboard shortcuts">
      <div className="reader-popup-title">
        Keyboard shortcuts
        <button type="button" className="reader-btn" aria-label="Close" onClick={onClose}>
          ×
        </button>
      </div>
      {groups.map((g) => (
        <div key={g} className="reader-shortcut-group">
          <div className="reader-dim">{g}</div>
          {rows
            .filter((r) => r[0] === g)
            .map(([, keys, text]) => (
              <div key={keys} className="reader-shortcut">
                <kbd>{keys}</kbd>
                <span>{text}</span>
              </div>
            ))}
        </div>
      ))}
      <div className="reader-dim">
        Press <kbd>?</kbd> to show or hide this list.
      </div>
    </div>
  );
}
