// Settings: how Organize writes volumes.
import { useState } from "react";
import { readText } from "../app/bridge/storage";
import {
  readFormat,
  readTemplate,
  setOrgFormat,
  setOrgNameTemplate,
  type OrgFormat,
} from "../app/model/organize";
import { Choice, Row, SettingsSection, type Option } from "./rows";
import { exampleVolumeName, isNamePreset, NAME_PRESETS } from "./rules";

const FORMAT_CHOICES: Option<OrgFormat>[] = [
  { value: "cbz", label: ".cbz", note: "comic archive" },
  { value: "epub", label: ".epub", note: "e-reader" },
  { value: "pdf", label: ".pdf", note: "document" },
];

export function OrganizeSection() {
  const [format, setFormat] = useState(readFormat);
  const [template, setTemplate] = useState(() => readText("kavrel.organize.nameTemplate") ?? readTemplate());
  const [custom, setCustom] = useState(() => !isNamePreset(template));
  const store = (t: string) => {
    setOrgNameTemplate(t);
    setTemplate(t);
  };
  return (
    <>
      <SettingsSection anchor="organize" title="Organize">
        <Row label="Format of new volumes">
          <Choice
            label="Format of new volumes"
            options={FORMAT_CHOICES}
            value={format}
            onChange={(f) => {
              setOrgFormat(f);
              setFormat(f);
            }}
          />
        </Row>
      </SettingsSection>
      <section className="settings-section" aria-labelledby="settings-names-title">
        <h2 id="settings-names-title">Volume file names</h2>
        <Choice
          label="Volume file names"
          options={[...NAME_PRESETS.map((p) => ({ ...p })), { value: "custom", label: "Custom" }]}
          value={custom ? "custom" : template}
          onChange={(v) => {
            if (v === "custom") setCustom(true);
            else {
              setCustom(false);
              store(v);
            }
          }}
        />
        {custom && (
          <div className="settings-template">
            <input
              className="settings-text"
              aria-label="Naming template"
              placeholder="{series} - Vol.{volume2}"
              value={template}
              spellCheck={false}
              onChange={(e) => store(e.target.value)}
            />
            <small className="settings-dim">
              {"{series} = title · {volume2} = 01 · {volume} = 1 · {slug} = safe-title"}
            </small>
          </div>
        )}
        <p className="settings-note">
          Example: <code className="settings-example">{exampleVolumeName(template, format)}</code>
        </p>
      </section>
    </>
  );
}
