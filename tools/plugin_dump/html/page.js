// The filter box: hides the files and matrix rows whose names do not hold the text
// (ignoring case). A matrix row also stays when one of its cells comes from such a file.
// The page's address may give the first text: page.html?filter=Dawnguard.
(function () {
  "use strict";
  var box = document.getElementById("filter");
  var shown = document.getElementById("shown");
  var fileRows = document.querySelectorAll("#files tbody tr");
  var matrixRows = document.querySelectorAll("#overrides-matrix [data-file]");

  function matches(element, text) {
    return element.getAttribute("data-file").toLowerCase().indexOf(text) >= 0;
  }

  function apply() {
    var text = box.value.trim().toLowerCase();
    var visible = 0;
    fileRows.forEach(function (row) {
      var keep = text === "" || matches(row, text);
      row.hidden = !keep;
      visible += keep ? 1 : 0;
    });
    matrixRows.forEach(function (row) {
      var keep = text === "" || matches(row, text);
      if (!keep) {
        var cells = row.querySelectorAll("[data-from]");
        for (var i = 0; i < cells.length && !keep; ++i)
          keep = cells[i].getAttribute("data-from").toLowerCase().indexOf(text) >= 0;
      }
      row.hidden = !keep;
    });
    shown.textContent = text === "" ? "" : visible + " of " + fileRows.length + " files";
  }

  var given = new URLSearchParams(window.location.search).get("filter");
  if (given)
    box.value = given;
  box.addEventListener("input", apply);
  apply();
})();
