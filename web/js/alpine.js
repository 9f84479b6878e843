// Alpine.js, from the npm package web/package.json pins; the build bundles
// it with the interface's scripts.
export { default } from "alpinejs";
