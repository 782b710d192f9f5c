// The start document's module: every view registers with the frame first, then the frame starts.
import "./views";
import "./app/main";
