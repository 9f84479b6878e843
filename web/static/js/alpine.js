// Alpine.js, as an ES module: the build copies the package's module (the
// version web/package.json pins) beside this file.
export { default } from "./alpinejs.esm.js";
