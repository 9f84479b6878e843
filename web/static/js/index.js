// Shows the running program's version on the start page.
"use strict";

fetch("/api/v1/status", { headers: { Accept: "application/json" } })
  .then((response) => (response.ok ? response.json() : null))
  .then((status) => {
    if (status && typeof status.version === "string") {
      document.getElementById("version").textContent = status.version;
    }
  })
  .catch(() => {});
