// The library page is part of the first paint, so it registers its component directly.
import { registerView } from "../app/views";
import LibraryPage from "./LibraryPage";

registerView("library", LibraryPage);
