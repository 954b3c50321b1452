// Loaded before the replica worker: reports each socket the worker opens
// (its URL), every binary frame it receives and every close to the page.
// Every page of the origin hears the channel; the token in the worker's URL
// tells the page which reports are its own worker's.
const channel = new BroadcastChannel('replica-probe');
const token = new URL(self.location.href).searchParams.get('probe');
const NativeWebSocket = self.WebSocket;
self.WebSocket = class extends NativeWebSocket {
  constructor(url, protocols) {
    super(url, protocols);
    channel.postMessage({ token, kind: 'open', url: String(url) });
    this.addEventListener('message', (ev) => {
      if (typeof ev.data !== 'string') channel.postMessage({ token, kind: 'frame' });
    });
    this.addEventListener('close', () => channel.postMessage({ token, kind: 'close' }));
  }
};

// A slow follower on request: the page asks the worker to stop reading
// until a file appears on the site (a blocking poll, so no socket is read
// meanwhile), and a burst outruns the server's live channel.
channel.onmessage = (ev) => {
  if (ev.data.token !== token || ev.data.kind !== 'stall') return;
  const deadline = Date.now() + 120000;
  while (Date.now() < deadline) {
    const poll = new XMLHttpRequest();
    poll.open('HEAD', ev.data.until, false);
    poll.send();
    if (poll.status === 200) break;
    const pause = Date.now() + 100;
    while (Date.now() < pause) { /* busy */ }
  }
};
