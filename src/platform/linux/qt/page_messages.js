// Injected into every document of a child web view before the page's own scripts: window.chrome.webview.postMessage
// hands a text to the native side over the page's web channel, which carries this one sink and nothing else. Texts
// posted before the channel is ready wait in order; anything that is not a text is dropped.
(function () {
  'use strict';
  if (typeof qt === 'undefined' || !qt.webChannelTransport) return;
  // The engine answers through window.qt.webChannelTransport, so it stays in place.
  const transport = qt.webChannelTransport;

  /*__PAGE_MESSAGES_QWEBCHANNEL__*/

  const waiting = [];
  let sink = null;
  new QWebChannel(transport, function (channel) {
    sink = channel.objects.pageMessages;
    while (waiting.length > 0) sink.post(waiting.shift());
  });

  const chrome = window.chrome || (window.chrome = {});
  chrome.webview = {
    postMessage: function (message) {
      if (typeof message !== 'string') return;
      if (sink === null) waiting.push(message);
      else sink.post(message);
    },
  };
})();
