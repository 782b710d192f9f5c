// Settings: Kavrel Share.
import { readText, writeText } from "../app/bridge/storage";
import { SHARE_KEYS } from "../app/share/client";
import { SettingsSection } from "./rows";
import { AUTO_OFF_CHOICES } from "./rules";
import { StoredSelect } from "./storedRows";

export function KavrelShareSection() {
  const key = SHARE_KEYS.autoOff;
  const stored = Number(readText(key));
  return (
    <SettingsSection anchor="kavrelshare" title="Kavrel Share">
      <StoredSelect
        label="Turn Share off when unused"
        value={Number.isFinite(stored) && stored > 0 ? stored : 0}
        options={AUTO_OFF_CHOICES}
        onChange={(m) => writeText(key, String(m))}
      />
      <p className="settings-note">
        Counts from the last thing sent or received. It stays on while the Share page is open or something is
        still on its way.
      </p>
    </SettingsSection>
  );
}
