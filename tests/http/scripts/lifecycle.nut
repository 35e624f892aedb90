// Requests still in flight and still queued when the modules unload: at a
// script reload and at shutdown. No callback of an unloaded run may come.
run <- 0;
function onConsoleInput(cmd, text) {
  if (cmd == "start") {
    run = text.tointeger();
    // First in the queue, so it is answered before the held ones take
    // every worker.
    GetJson(BASE + "/json", @(data, r) report("live_" + run, data[1] + "," + r.ok));
    for (local i = 0; i < 8; ++i)
      http_get(BASE + "/hold", {run = run, n = i}, @(r) report("late_callback", run));
    fetch(BASE + "/stall", {timeout = 600000}, @(r) report("late_callback", run));
  } else if (cmd == "reload") {
    ReloadScripts();
  }
}
report("loaded", "yes");
