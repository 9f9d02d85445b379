// The replayer's decision among scored candidates ({ element, score }): the best one counts when it scores at least
// 50 and either leads the second best by 10 or more or scores 90 or more on its own; otherwise nothing matches, so
// that a replay never guesses between two similar elements.
// eslint-disable-next-line @typescript-eslint/no-unused-vars -- joined into the replayer
function chooseCandidate(scored) {
  var sorted = scored.slice().sort(function (a, b) {
    return b.score - a.score;
  });
  var best = sorted[0];
  if (!best || best.score < 50) return null;
  var second = sorted[1];
  if (!second || best.score - second.score >= 10 || best.score >= 90) return best;
  return null;
}
