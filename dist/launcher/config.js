// Page configuration of the launcher, read by launcher.js.
//
// servidor      the game web server's https root, ending in "/". It is the only source of the
//               server address: the page has no field for it and keeps no stored override. The
//               build writes it from the same setting that the native side compiles in, so the
//               page and the update engine always talk to the same site.
// siteOficial   the official site opened by the "Site oficial" button (also a build setting).
// versaoPrevia  the launcher version shown when the page is opened in a plain browser; inside
//               the launcher the version comes from the native side.
//
// This copy carries the development defaults; the build replaces this file in the packed pages.
window.OV_LAUNCHER = {
  servidor: "https://jogo.orvalda.example/",
  siteOficial: "https://orvalda.example/",
  versaoPrevia: "0.3.0"
};
