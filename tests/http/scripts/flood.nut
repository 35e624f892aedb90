// The queue limits under a flood: four requests held by the server occupy
// the four workers, 256 more wait, the next one is refused at once. The
// test releases the server when it has seen the refusal.
held <- 0;
done <- 0;
oks <- 0;
function on_held(r) {
  ++done;
  if (r.ok && r.body == "released") ++oks;
  if (done == 260) report("flood_done", done + "," + oks + "," + HttpPending());
}
for (local i = 0; i < 4; ++i) http_get(BASE + "/hold", {n = "w" + i}, on_held);
report("holding", "yes");

function onConsoleInput(cmd, text) {
  if (cmd != "flood") return;
  report("flood_start", HttpPending());
  for (local i = 0; i < 256; ++i) http_get(BASE + "/hold", {n = "p" + i}, on_held);
  report("flood_full", HttpPending());
  http_get(BASE + "/hold", {n = "refused"}, function(r) {
    report("flood_refused", r.ok + "," + r.status + "," + r.error + "," + HttpPending());
  });
  report("flood_after", HttpPending());
}
