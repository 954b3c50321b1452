/*
 * Supplies the Rust source of a module named connections, which accepts TCP clients and serves an
 * axum router to them over HTTP/1 with a bound on open connections. In that Rust, serve takes a
 * slot from admit, enters the client through register and spawns one serve_connection task for it.
 * TimedStream and Answer report moved bytes and finished answers to the connection's phase, and
 * make_room and close_late_heads read that phase to decide what may be closed. A semaphore slot
 * and a map entry live inside Admitted, which the socket wrapper owns, so both last exactly as
 * long as the socket, upgraded or not.
 */
#include <codegen/api/server_connections.hpp>

namespace brintdb::codegen::api {

namespace {

// Raw literal, so Rust quotes and backslashes pass through unescaped; the text itself must not
// contain the closing delimiter. Two rules bind edits to the Rust: the open map is locked before a
// phase, so code holding a phase must not lock the map, and ended changes only under the phase
// lock, together with the phase. Worked numbers: a limit of 1024 descriptors with 20 in use leaves
// 1024 - (20 + 128) = 876 connections; with 4096 slots a peer loses its oldest head from 2049
// unfinished ones, as 2048 * 2 is not above 4096. An idle timer firing at 30 s for a wait begun at
// 12 s is moved to 42 s.
constexpr std::string_view kServerConnections = R"rs(
// The server's connections: what keeps slow, idle or too many clients from
// taking the server down, and who makes room when the bound is reached.
mod connections {
    use std::collections::HashMap;
    use std::net::IpAddr;
    use std::pin::Pin;
    use std::sync::{Arc, Mutex};
    use std::task::{Context, Poll};
    use std::time::{Duration, Instant};

    use tokio::sync::{Notify, OwnedSemaphorePermit, Semaphore};

    // A request's head must arrive within HEADER_READ_TIMEOUT of the connection
    // starting to wait for it; a kept-alive connection that sends no new request
    // is closed after that long too. One task times every connection's wait
    // (`time_heads`), so that a request pays for no timer of its own.
    const HEADER_READ_TIMEOUT: Duration = Duration::from_secs(10);
    // A connection on which no byte moves either way for this long while it
    // carries HTTP (a stalled body, a client that stops reading its answer) is
    // closed. An upgraded WebSocket is not timed: a quiet subscription is normal.
    const IDLE_TIMEOUT: Duration = Duration::from_secs(30);
    // Connections open at once, WebSockets included. At the bound a newcomer
    // takes the place of a connection that only waits (`Connections::make_room`);
    // when none does, it waits in the listen queue until one closes. Lowered to
    // what the open-file limit allows.
    const MAX_CONNECTIONS: usize = 4096;
    // Descriptors kept free for the database beyond those open at start: its
    // logs and columns, and the new files a compaction writes beside the old.
    const SPARE_DESCRIPTORS: usize = 128;

    // MAX_CONNECTIONS, or fewer where the open-file limit would otherwise run out
    // under load and leave the database unable to open a file.
    pub fn connection_bound() -> usize {
        let Some(limit) = open_file_limit() else {
            return MAX_CONNECTIONS;
        };
        let in_use = std::fs::read_dir("/proc/self/fd").map(|dir| dir.count()).unwrap_or(0);
        let room = limit.saturating_sub(in_use + SPARE_DESCRIPTORS).max(1);
        if room < MAX_CONNECTIONS {
            tracing::warn!(
                "the open-file limit of {limit} allows {room} connections at once; raise it (LimitNOFILE, \
                 ulimit -n) to serve up to {MAX_CONNECTIONS}"
            );
        }
        room.min(MAX_CONNECTIONS)
    }

    #[cfg(unix)]
    fn open_file_limit() -> Option<usize> {
        let mut limit = libc::rlimit { rlim_cur: 0, rlim_max: 0 };
        // SAFETY: getrlimit writes only the record it is given, which lives here.
        if unsafe { libc::getrlimit(libc::RLIMIT_NOFILE, &mut limit) } != 0 || limit.rlim_cur == libc::RLIM_INFINITY {
            return None;
        }
        usize::try_from(limit.rlim_cur).ok()
    }

    #[cfg(not(unix))]
    fn open_file_limit() -> Option<usize> {
        None
    }

    // Accepts connections until `shutdown` completes, at most `max_connections`
    // at a time; then asks every open connection to finish its request and
    // close, and returns once all have (upgraded WebSockets are not waited for).
    pub async fn serve(
        listener: tokio::net::TcpListener,
        app: axum::Router,
        max_connections: usize,
        shutdown: impl std::future::Future<Output = ()>,
    ) {
        let connections = Arc::new(Connections::new(max_connections));
        // Runs through the drain too: a head still coming holds its connection open.
        let heads = tokio::spawn(time_heads(connections.clone()));
        let (open_tx, mut open_rx) = tokio::sync::mpsc::channel::<()>(1);
        tokio::pin!(shutdown);
        loop {
            let (stream, peer) = tokio::select! {
                accepted = listener.accept() => match accepted {
                    Ok(accepted) => accepted,
                    Err(e) => {
                        // Out of descriptors, or a client gone before it was taken.
                        tracing::warn!(error = %e, "accepting a connection failed");
                        tokio::time::sleep(Duration::from_millis(100)).await;
                        continue;
                    }
                },
                _ = &mut shutdown => break,
            };
            // One accepted client waits here at the bound, the others in the
            // listen queue.
            let slot = tokio::select! {
                slot = connections.admit() => slot,
                _ = &mut shutdown => break,
            };
            let _ = stream.set_nodelay(true);
            let admitted = connections.register(peer.ip().to_canonical(), slot);
            tokio::spawn(serve_connection(stream, admitted, app.clone(), open_tx.clone()));
        }
        drop(listener);
        connections.stop_all();
        drop(open_tx);
        // Each connection task holds a sender; the channel closes when the last ends.
        let _ = open_rx.recv().await;
        heads.abort();
    }

    // Closes each connection whose wait for a request head has lasted
    // HEADER_READ_TIMEOUT, looking again at the earliest deadline of the
    // waits it saw: a wait that starts after a look ends after that.
    async fn time_heads(connections: Arc<Connections>) {
        loop {
            let now = Instant::now();
            let next = connections.close_late_heads(now).unwrap_or(now + HEADER_READ_TIMEOUT);
            tokio::time::sleep_until(next.into()).await;
        }
    }

    async fn serve_connection(
        stream: tokio::net::TcpStream,
        admitted: Admitted,
        app: axum::Router,
        _open: tokio::sync::mpsc::Sender<()>,
    ) {
        let connection = admitted.connection.clone();
        let io = hyper_util::rt::TokioIo::new(TimedStream::new(stream, admitted));
        let tracked = connection.clone();
        let service = hyper::service::service_fn(move |request: hyper::Request<hyper::body::Incoming>| {
            let connection = tracked.clone();
            // A router is always ready: called at once, it keeps no copy of the
            // request in the answer's future, as a call through a oneshot would.
            let answer = connection.begin_request().then(|| tower::Service::call(&mut app.clone(), request));
            async move {
                // Chosen to make room before its head was read: the request is
                // not run, and the connection closes without an answer.
                let Some(answer) = answer else {
                    return Err(std::io::Error::other("the connection was closed to admit another"));
                };
                let response = match answer.await {
                    Ok(response) => response,
                    Err(never) => match never {},
                };
                if response.status() == axum::http::StatusCode::SWITCHING_PROTOCOLS {
                    connection.upgrade();
                }
                Ok(response.map(|body| Answer { body, connection }))
            }
        });
        let http_connection = hyper::server::conn::http1::Builder::new().serve_connection(io, service).with_upgrades();
        tokio::pin!(http_connection);
        let signalled = connection.close.notified();
        tokio::pin!(signalled);
        // The signals this task has seen, and whether `signalled` holds its waker.
        let mut seen = (OPEN, false);
        let mut armed = false;
        std::future::poll_fn(|cx| {
            // The words are read at every wake; the waiter list of `close`,
            // which takes a lock, only when a signal has come.
            let now = (connection.ended(), connection.stopping.load(std::sync::atomic::Ordering::Acquire));
            if !armed || now != seen {
                while std::future::Future::poll(signalled.as_mut(), cx).is_ready() {
                    signalled.set(connection.close.notified());
                }
                armed = true;
            }
            // Once chosen to make room, or timed out in its head, the
            // connection is not polled again.
            if now.0 == CLOSING {
                return Poll::Ready(());
            }
            if now.1 && !seen.1 {
                http_connection.as_mut().graceful_shutdown();
            }
            seen = now;
            http_connection.as_mut().poll(cx).map(|_| ())
        })
        .await;
    }

    // The open connections and what each is doing, so that at the bound one
    // that only waits can make room for a newcomer.
    struct Connections {
        bound: usize,
        slots: Arc<Semaphore>,
        open: Mutex<HashMap<u64, Arc<Connection>>>,
        next_id: std::sync::atomic::AtomicU64,
        waiting: Arc<Waiting>,
    }

    // Wakes a newcomer held at the bound when a connection starts to wait.
    // A connection tells it only while a newcomer is held: otherwise every
    // request of every connection would write to this one shared word.
    struct Waiting {
        held: std::sync::atomic::AtomicBool,
        started: Notify,
    }

    impl Waiting {
        // A connection has started to wait.
        fn tell(&self) {
            if self.held.load(std::sync::atomic::Ordering::SeqCst) {
                self.started.notify_one();
            }
        }
    }

    // A newcomer held at the bound, for as long as it lives.
    struct Holding<'a>(&'a Waiting);

    impl<'a> Holding<'a> {
        // Set before the newcomer looks for room: a connection that starts to
        // wait after the look then sees it held, and tells it.
        fn start(waiting: &'a Waiting) -> Self {
            waiting.held.store(true, std::sync::atomic::Ordering::SeqCst);
            Holding(waiting)
        }
    }

    impl Drop for Holding<'_> {
        fn drop(&mut self) {
            self.0.held.store(false, std::sync::atomic::Ordering::SeqCst);
        }
    }

    impl Connections {
        fn new(bound: usize) -> Connections {
            Connections {
                bound,
                slots: Arc::new(Semaphore::new(bound)),
                open: Mutex::new(HashMap::new()),
                next_id: std::sync::atomic::AtomicU64::new(0),
                waiting: Arc::new(Waiting { held: std::sync::atomic::AtomicBool::new(false), started: Notify::new() }),
            }
        }

        // A slot for a newcomer: a free one, or one a waiting connection gives up.
        async fn admit(&self) -> OwnedSemaphorePermit {
            if let Ok(slot) = self.slots.clone().try_acquire_owned() {
                return slot;
            }
            let _held = Holding::start(&self.waiting);
            loop {
                if let Ok(slot) = self.slots.clone().try_acquire_owned() {
                    return slot;
                }
                self.make_room();
                tokio::select! {
                    slot = self.slots.clone().acquire_owned() => {
                        return slot.expect("the connection slots are never closed");
                    }
                    _ = self.waiting.started.notified() => {}
                }
            }
        }

        fn register(self: &Arc<Self>, peer: IpAddr, slot: OwnedSemaphorePermit) -> Admitted {
            let id = self.next_id.fetch_add(1, std::sync::atomic::Ordering::Relaxed);
            let connection = Arc::new(Connection {
                peer,
                phase: Mutex::new(Phase::Head { since: Instant::now() }),
                ended: std::sync::atomic::AtomicU8::new(OPEN),
                stopping: std::sync::atomic::AtomicBool::new(false),
                close: Notify::new(),
                waiting: self.waiting.clone(),
            });
            self.open.lock().unwrap().insert(id, connection.clone());
            Admitted {
                connection,
                connections: self.clone(),
                id,
                _slot: slot,
            }
        }

        // Closes the connections whose head is late at `now`, giving the
        // earliest deadline of the others' heads.
        fn close_late_heads(&self, now: Instant) -> Option<Instant> {
            let open = self.open.lock().unwrap();
            open.values().filter_map(|connection| connection.close_if_late(now)).min()
        }

        // At the bound: closes one connection that only waits, so that a
        // newcomer need not wait for it to time out. A peer holding more than
        // half the slots with unfinished request heads gives up its oldest;
        // otherwise the connection kept alive longest without a request goes.
        // None goes while a request runs on it or it carries a WebSocket, nor
        // while an earlier choice is still closing.
        // The server stops: each open connection finishes the request under
        // way and closes.
        fn stop_all(&self) {
            for connection in self.open.lock().unwrap().values() {
                connection.stopping.store(true, std::sync::atomic::Ordering::Release);
                connection.close.notify_one();
            }
        }

        fn make_room(&self) {
            while let Some((connection, seen)) = self.choose_to_close() {
                if connection.close_if(seen) {
                    return;
                }
                // It moved on since it was looked at: choose again.
            }
        }

        fn choose_to_close(&self) -> Option<(Arc<Connection>, Phase)> {
            let open = self.open.lock().unwrap();
            // Per peer: its unfinished heads, and the oldest of them.
            let mut heads: HashMap<IpAddr, (usize, Instant, &Arc<Connection>)> = HashMap::new();
            let mut idlest: Option<(Instant, &Arc<Connection>)> = None;
            for connection in open.values() {
                match connection.phase() {
                    Phase::Closing => return None,
                    Phase::Head { since } => {
                        let peer = heads.entry(connection.peer).or_insert((0, since, connection));
                        peer.0 += 1;
                        if since < peer.1 {
                            (peer.1, peer.2) = (since, connection);
                        }
                    }
                    Phase::KeptAlive { since } => {
                        if idlest.is_none_or(|(longest, _)| since < longest) {
                            idlest = Some((since, connection));
                        }
                    }
                    Phase::Serving | Phase::Sending { .. } | Phase::Upgraded => {}
                }
            }
            let hog = heads
                .into_values()
                .max_by_key(|(count, ..)| *count)
                .filter(|(count, ..)| count * 2 > self.bound);
            match (hog, idlest) {
                (Some((_, since, connection)), _) => Some((connection.clone(), Phase::Head { since })),
                (None, Some((since, connection))) => Some((connection.clone(), Phase::KeptAlive { since })),
                (None, None) => None,
            }
        }
    }

    // One open connection: its peer, and the phase that decides whether it may
    // be closed to make room.
    struct Connection {
        peer: IpAddr,
        phase: Mutex<Phase>,
        // Whether the phase has become `Upgraded` or `Closing`, which it never
        // leaves: the socket's reads and waits look here rather than lock.
        ended: std::sync::atomic::AtomicU8,
        // Set when the server stops.
        stopping: std::sync::atomic::AtomicBool,
        // Wakes the connection's task for a change of `ended` or `stopping`.
        close: Notify,
        waiting: Arc<Waiting>,
    }

    #[derive(Clone, Copy, PartialEq)]
    enum Phase {
        // Waiting for a request head, the first or a next one, since `since`.
        Head { since: Instant },
        // A request runs, or its answer's body is still being produced.
        Serving,
        // The answer is in hyper's write buffer; `read` once bytes of a next
        // request have arrived meanwhile.
        Sending { read: bool },
        // Answered, every byte written, and waiting for a next request since `since`.
        KeptAlive { since: Instant },
        // A WebSocket, never closed to make room.
        Upgraded,
        // Chosen to make room: it ends without starting another request.
        Closing,
    }

    // The values of `Connection::ended`.
    const OPEN: u8 = 0;
    const UPGRADED: u8 = 1;
    const CLOSING: u8 = 2;

    impl Connection {
        fn phase(&self) -> Phase {
            *self.phase.lock().unwrap()
        }

        // `UPGRADED` or `CLOSING` once the phase has become one of them, else `OPEN`.
        fn ended(&self) -> u8 {
            self.ended.load(std::sync::atomic::Ordering::Acquire)
        }

        // A request head was read: whether its request may run.
        fn begin_request(&self) -> bool {
            let mut phase = self.phase.lock().unwrap();
            if *phase == Phase::Closing {
                return false;
            }
            *phase = Phase::Serving;
            true
        }

        fn upgrade(&self) {
            let mut phase = self.phase.lock().unwrap();
            *phase = Phase::Upgraded;
            self.ended.store(UPGRADED, std::sync::atomic::Ordering::Release);
        }

        // Hyper holds the whole answer.
        fn answer_written(&self) {
            let mut phase = self.phase.lock().unwrap();
            if *phase == Phase::Serving {
                *phase = Phase::Sending { read: false };
            }
        }

        // Bytes arrived from the client.
        fn received(&self) {
            let mut phase = self.phase.lock().unwrap();
            match *phase {
                // The head's time counts from the wait's start.
                Phase::KeptAlive { since } => {
                    *phase = Phase::Head { since };
                    self.waiting.tell();
                }
                Phase::Sending { .. } => *phase = Phase::Sending { read: true },
                _ => {}
            }
        }

        // Hyper's write buffer is empty and the socket has taken every byte.
        fn flushed(&self) {
            let mut phase = self.phase.lock().unwrap();
            let Phase::Sending { read } = *phase else {
                return;
            };
            let since = Instant::now();
            *phase = if read { Phase::Head { since } } else { Phase::KeptAlive { since } };
            self.waiting.tell();
        }

        // Chooses this connection to make room, unless its phase is no longer
        // the one it was chosen in.
        fn close_if(&self, seen: Phase) -> bool {
            let mut phase = self.phase.lock().unwrap();
            if *phase != seen {
                return false;
            }
            self.mark_closing(&mut phase);
            true
        }

        // Closes this connection if it has waited for a request head since
        // HEADER_READ_TIMEOUT before `now`; else the deadline of the head it
        // waits for, if it waits for one.
        fn close_if_late(&self, now: Instant) -> Option<Instant> {
            let mut phase = self.phase.lock().unwrap();
            let (Phase::Head { since } | Phase::KeptAlive { since }) = *phase else {
                return None;
            };
            let deadline = since + HEADER_READ_TIMEOUT;
            if deadline > now {
                return Some(deadline);
            }
            self.mark_closing(&mut phase);
            None
        }

        // It ends without starting another request.
        fn mark_closing(&self, phase: &mut Phase) {
            *phase = Phase::Closing;
            self.ended.store(CLOSING, std::sync::atomic::Ordering::Release);
            self.close.notify_one();
        }
    }

    // A connection's place among the open ones: its entry, removed, and its
    // slot, given back, once its socket closes (for a WebSocket, when the
    // upgraded socket does).
    struct Admitted {
        connection: Arc<Connection>,
        connections: Arc<Connections>,
        id: u64,
        _slot: OwnedSemaphorePermit,
    }

    impl Drop for Admitted {
        fn drop(&mut self) {
            // Before the slot: a newcomer given it must not find this entry.
            self.connections.open.lock().unwrap().remove(&self.id);
        }
    }

    // An answer's body. Hyper drops it once the body is all in its write buffer.
    struct Answer {
        body: axum::body::Body,
        connection: Arc<Connection>,
    }

    impl hyper::body::Body for Answer {
        type Data = axum::body::Bytes;
        type Error = axum::Error;

        fn poll_frame(
            mut self: Pin<&mut Self>,
            cx: &mut Context<'_>,
        ) -> Poll<Option<Result<hyper::body::Frame<Self::Data>, Self::Error>>> {
            hyper::body::Body::poll_frame(Pin::new(&mut self.body), cx)
        }

        fn is_end_stream(&self) -> bool {
            hyper::body::Body::is_end_stream(&self.body)
        }

        fn size_hint(&self) -> hyper::body::SizeHint {
            hyper::body::Body::size_hint(&self.body)
        }
    }

    impl Drop for Answer {
        fn drop(&mut self) {
            self.connection.answer_written();
        }
    }

    // A connection's socket: while it carries HTTP, a read or write that has
    // waited IDLE_TIMEOUT since a byte last moved fails, which closes the
    // connection. It tells the connection's phase what moved, and holds its
    // place, which an upgraded WebSocket thus keeps until its socket closes.
    struct TimedStream {
        stream: tokio::net::TcpStream,
        admitted: Admitted,
        // Set for the deadline of an earlier wait, or of this one: never later
        // than this wait's. Moving a timer costs a lock of the runtime's timer
        // wheel, so it moves only when it fires early, not at every wait.
        idle: Pin<Box<tokio::time::Sleep>>,
        // The waker `idle` was last polled with while it had not fired: a
        // wait that would poll it with the same waker need not.
        watched: Option<std::task::Waker>,
        // The deadline of the wait under way; none once bytes have moved.
        deadline: Option<tokio::time::Instant>,
    }

    impl TimedStream {
        fn new(stream: tokio::net::TcpStream, admitted: Admitted) -> TimedStream {
            TimedStream {
                stream,
                admitted,
                idle: Box::pin(tokio::time::sleep(IDLE_TIMEOUT)),
                watched: None,
                deadline: None,
            }
        }

        // An operation waits: start the idle deadline at the first wait since
        // bytes last moved, and fail once it has passed.
        fn waiting<T>(&mut self, cx: &mut Context<'_>) -> Poll<std::io::Result<T>> {
            if self.admitted.connection.ended() == UPGRADED {
                return Poll::Pending;
            }
            let deadline = *self.deadline.get_or_insert_with(|| tokio::time::Instant::now() + IDLE_TIMEOUT);
            if self.watched.as_ref().is_some_and(|w| w.will_wake(cx.waker())) && !self.idle.is_elapsed() {
                return Poll::Pending;
            }
            while std::future::Future::poll(self.idle.as_mut(), cx).is_ready() {
                if self.idle.deadline() >= deadline {
                    return Poll::Ready(Err(std::io::Error::new(
                        std::io::ErrorKind::TimedOut,
                        "the connection moved no byte for the idle timeout",
                    )));
                }
                // It was set for an earlier wait.
                self.idle.as_mut().reset(deadline);
            }
            self.watched = Some(cx.waker().clone());
            Poll::Pending
        }

        // An operation finished: bytes moved when `moved` holds.
        fn done<T>(&mut self, result: Poll<T>, moved: bool) -> Poll<T> {
            if moved {
                self.deadline = None;
            }
            result
        }

        // A write's outcome: waiting, or finished with bytes moved when it wrote any.
        fn wrote(
            &mut self,
            cx: &mut Context<'_>,
            result: Poll<std::io::Result<usize>>,
        ) -> Poll<std::io::Result<usize>> {
            match result {
                Poll::Pending => self.waiting(cx),
                done => {
                    let moved = matches!(done, Poll::Ready(Ok(n)) if n > 0);
                    self.done(done, moved)
                }
            }
        }
    }

    impl tokio::io::AsyncRead for TimedStream {
        fn poll_read(
            mut self: Pin<&mut Self>,
            cx: &mut Context<'_>,
            buf: &mut tokio::io::ReadBuf<'_>,
        ) -> Poll<std::io::Result<()>> {
            // Chosen to make room: the client's next bytes start no request.
            if self.admitted.connection.ended() == CLOSING {
                return Poll::Ready(Ok(()));
            }
            let before = buf.filled().len();
            match tokio::io::AsyncRead::poll_read(Pin::new(&mut self.stream), cx, buf) {
                Poll::Pending => self.waiting(cx),
                done => {
                    let moved = buf.filled().len() > before;
                    if moved {
                        self.admitted.connection.received();
                    }
                    self.done(done, moved)
                }
            }
        }
    }

    impl tokio::io::AsyncWrite for TimedStream {
        fn poll_write(mut self: Pin<&mut Self>, cx: &mut Context<'_>, buf: &[u8]) -> Poll<std::io::Result<usize>> {
            let result = tokio::io::AsyncWrite::poll_write(Pin::new(&mut self.stream), cx, buf);
            self.wrote(cx, result)
        }

        fn poll_write_vectored(
            mut self: Pin<&mut Self>,
            cx: &mut Context<'_>,
            bufs: &[std::io::IoSlice<'_>],
        ) -> Poll<std::io::Result<usize>> {
            let result = tokio::io::AsyncWrite::poll_write_vectored(Pin::new(&mut self.stream), cx, bufs);
            self.wrote(cx, result)
        }

        fn is_write_vectored(&self) -> bool {
            tokio::io::AsyncWrite::is_write_vectored(&self.stream)
        }

        // Hyper flushes only once its write buffer is empty.
        fn poll_flush(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<std::io::Result<()>> {
            match tokio::io::AsyncWrite::poll_flush(Pin::new(&mut self.stream), cx) {
                Poll::Pending => self.waiting(cx),
                Poll::Ready(Ok(())) => {
                    self.admitted.connection.flushed();
                    Poll::Ready(Ok(()))
                }
                failed => failed,
            }
        }

        fn poll_shutdown(mut self: Pin<&mut Self>, cx: &mut Context<'_>) -> Poll<std::io::Result<()>> {
            tokio::io::AsyncWrite::poll_shutdown(Pin::new(&mut self.stream), cx)
        }
    }
}
)rs";

}  // namespace

// Copies the literal, so the caller owns a string it may append to or change, while the view keeps
// pointing at static storage. It takes no model or option, so the result is the same on each call,
// and it begins and ends with a newline, which keeps the module on lines of its own when joined to
// other text. The Rust around it can reach just the two pub functions, connection_bound and serve;
// the first never gives less than 1, as a semaphore with no slots would admit nobody. The crate
// that receives the text needs tokio, hyper, hyper_util, axum, tower, tracing and, on Unix, libc.
std::string server_connections() { return std::string(kServerConnections); }

}  // namespace brintdb::codegen::api
