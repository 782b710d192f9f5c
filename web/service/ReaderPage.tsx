// View "user": another reader's profile as a full page, with a way back to where it was opened.
import { useFrame } from "../app/Frame";
import { viewTitle } from "../app/navigation/panes";
import { ReaderProfileBody } from "./ReaderProfile";
import "./social.css";

export default function ReaderPage() {
  const frame = useFrame();
  const target = frame.readerPage;
  const from = target?.from ?? null;
  const back = from && from !== "user" ? () => frame.setView(from) : frame.goSocial;
  return (
    <div className="soc-page soc-reader-page">
      <button type="button" className="kav-link soc-back" onClick={back}>
        {from && from !== "user" ? `← Back to ${viewTitle(from)}` : "← Back"}
      </button>
      {target ? (
        <ReaderProfileBody key={target.username} username={target.username} />
      ) : (
        <p className="soc-note">This profile isn't available.</p>
      )}
    </div>
  );
}
