// The PDF engine of the document viewer with its worker, a file of its own in the build; screens
// load it on first use through the frame service `pdfLaden`.
import { GlobalWorkerOptions, getDocument } from "pdfjs-dist";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";

GlobalWorkerOptions.workerSrc = workerUrl;

export { getDocument };
