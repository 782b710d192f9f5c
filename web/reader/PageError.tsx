// The reader's own error state: a page or chapter that cannot be shown, in place of the picture,
// so a failure never looks like a broken image.
import "./pageError.css";

export function PageError(props: { title: string; detail?: string; page?: boolean }) {
  return (
    <div className={"reader-error" + (props.page ? " page" : "")} role="alert" data-testid="reader-error">
      <span className="reader-error-mark" aria-hidden="true">
        !
      </span>
      <strong>{props.title}</strong>
      {props.detail && <span className="reader-error-detail">{props.detail}</span>}
    </div>
  );
}
