// Settings: the keyboard shortcuts.
import { SettingsSection } from "./rows";

const SHORTCUTS: [string, string][] = [
  ["1", "Library"],
  ["2", "Discover"],
  ["3", "Organize"],
  ["4", "Optimize"],
  ["5", "Settings"],
  ["/", "Search library"],
];

export function ShortcutsSection() {
  return (
    <SettingsSection
      anchor="shortcuts"
      title="Keyboard shortcuts"
      hint="Available anywhere except while reading or typing in a field."
    >
      <dl className="settings-shortcuts">
        {SHORTCUTS.map(([key, action]) => (
          <div key={key}>
            <dt>
              <kbd>{key}</kbd>
            </dt>
            <dd>{action}</dd>
          </div>
        ))}
      </dl>
    </SettingsSection>
  );
}
