# Reads a callgrind profile of loadrex or dumprex and prints the
# instructions spent inside the client library's operations (client/ and
# SQLite below it), as called by the tool's own code, and the rest.
#
#   awk -v documents=N -f bench/speed/client_share.awk FILE.callgrind
#
# A call's cost is the inclusive cost that callgrind records on the line
# after its "calls=" line. The search callback is the tool's own code that
# the library calls: its cost is taken back out of the library's share. A
# thread that the library starts (the SQLite store's writer) counts whole
# as the library's: its root is the thread's run function.
# Needs the tools' symbols, which every build has (no debug information).

# Function names are written once in full, "(id) name", and then as "(id)".
function name(text,    id) {
  if (match(text, /^\([0-9]+\)/)) {
    id = substr(text, 1, RLENGTH)
    if (length(text) > RLENGTH) names[id] = substr(text, RLENGTH + 2)
    return names[id]
  }
  return text
}
function ours(f) { return f ~ /^rex::/ || f == "main" || f ~ /^VELLET_ACTION($|\()/ }
function library(f,    base) {
  if (f ~ /^client::/) return 1
  base = f
  sub(/\(.*/, "", base)
  return base in operations
}
BEGIN {
  split("InitClient TermClient BuildNetPath LockBlock UnlockBlock FreeBlock TextToTime " \
        "SetTimeConstant LoadStatusText SetOpenMode OpenDatabase CloseDatabase CreateDocument " \
        "AppendItem CreateTextList AddTextListEntry UpdateDocument GetDocumentId CloseDocument " \
        "OpenDocument FirstItem NextItem QueryItem ItemToText CompileFormula KVDSearch", list, " ")
  for (i in list) operations[list[i]] = 1
}
/^fn=/ { caller = name(substr($0, 4)); next }
/^cfn=/ { callee = name(substr($0, 5)); next }
/^calls=/ { pending = 1; next }
/^(summary|totals):/ { total = $2; next }
pending && /^[0-9+*-]/ {
  pending = 0
  if (ours(caller) && !ours(callee) && library(callee)) share += $2
  if (callee ~ /^std::thread::_State_impl<.*client::/ && callee ~ /_M_run\(\)$/) share += $2
  # The search callback, called from the library's search (through a
  # std::function of it).
  if (!ours(caller) && (library(caller) || caller ~ /client::/) && ours(callee)) share -= $2
}
END {
  printf "  inside the client library (and SQLite) %.0f per document, the tool's own code %.0f\n",
         share / documents, (total - share) / documents
}
