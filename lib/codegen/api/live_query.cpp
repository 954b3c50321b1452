/*
 * Generates the Rust side of live queries in two parts: state and a connection loop shared by all
 * models, and a thin adapter for each model. The loop subscribes to the change feed, reads the
 * matching rows, sends them as the first frame, and then re-runs the query on each event of its
 * model and sends only the differences. The rows pass from `read` to the frame methods through
 * `current`, and `members` remembers what the client was last told. The adapter supplies the
 * query, the identity and the delta constructors through `__LiveRecord`.
 */
#include <codegen/api/live_query.hpp>

#include <codegen/api/changefeed.hpp>
#include <codegen/api/naming.hpp>

#include <codegen/rust/text_fill.hpp>

namespace brintdb::codegen::api {

using rust::fill;
using rust::rust_string_literal;

// Belongs in the generated module exactly once, since it defines traits, a struct and a function
// under fixed names that would clash if repeated. The text is returned without `fill`, so it holds
// no placeholders, and the `{Model}` in its documentation stays as written. The loop takes a
// `Box<dyn __LiveQuery>`, so it is one function for all models instead of one copy per record
// type; only `__LiveRows` is generic.
std::string emit_live_query_sessions() {
    // The loop subscribes before its first read: a change that lands between the two is in the
    // initial rows and also queued, and its event then finds no difference and sends nothing. Read
    // in the other order, it would be missed. Each read guard sits in its own block, so no
    // database lock is held while a slow client takes a frame. For a delta, take members 1, 2, 3
    // and a new read of 2 (changed), 3 (unchanged) and 4: the frames are `Updated` 2, `Added` 4,
    // then `Removed` 1, as removals follow the pass over the rows.
    return R"rs(
/// A live query as its connection drives it.  The rows are read under the
/// connection's guard and compared after it is dropped, so the state keeps
/// the last read between the two calls.
trait __LiveQuery: Send {
    /// The model whose change events re-run the query.
    fn model(&self) -> &'static str;
    /// Runs the query and keeps its rows.
    fn read(&mut self, db: &super::Database);
    /// The `Init` frame of the rows read first, which become the members.
    fn initial_frame(&mut self) -> Option<String>;
    /// The frames of what changed between the members and the rows read
    /// last, in sending order; the rows read become the members.
    fn delta_frames(&mut self) -> Vec<String>;
}

/// What a model gives its live query: the closed-set query, the identity,
/// the change detector and the delta frames of its `{Model}LiveDelta`.
trait __LiveRecord: Clone + Send + Sync + 'static {
    type Id: Copy + Eq + std::hash::Hash + Send;
    type Delta: serde::Serialize;
    const MODEL: &'static str;
    fn is_unfiltered(params: &HashMap<String, String>) -> bool;
    fn matching(db: &super::Database, params: &HashMap<String, String>, keep_all: bool) -> Vec<Self>;
    fn live_id(&self) -> Self::Id;
    fn changed(&self, other: &Self) -> bool;
    fn init(rows: Vec<Self>) -> Self::Delta;
    fn added(row: Self) -> Self::Delta;
    fn updated(row: Self) -> Self::Delta;
    fn removed(id: Self::Id) -> Self::Delta;
}

/// The members of one live query (the matching rows by id) and its last read.
struct __LiveRows<R: __LiveRecord> {
    params: HashMap<String, String>,
    keep_all: bool,
    members: HashMap<R::Id, R>,
    current: Vec<R>,
}

impl<R: __LiveRecord> __LiveRows<R> {
    fn new(params: HashMap<String, String>) -> Self {
        let keep_all = R::is_unfiltered(&params);
        __LiveRows { params, keep_all, members: HashMap::new(), current: Vec::new() }
    }
}

impl<R: __LiveRecord> __LiveQuery for __LiveRows<R> {
    fn model(&self) -> &'static str {
        R::MODEL
    }

    fn read(&mut self, db: &super::Database) {
        self.current = R::matching(db, &self.params, self.keep_all);
    }

    fn initial_frame(&mut self) -> Option<String> {
        let rows = std::mem::take(&mut self.current);
        for r in &rows {
            self.members.insert(r.live_id(), r.clone());
        }
        serde_json::to_string(&R::init(rows)).ok()
    }

    fn delta_frames(&mut self) -> Vec<String> {
        let mut next: HashMap<R::Id, R> = HashMap::new();
        let mut deltas: Vec<R::Delta> = Vec::new();
        for r in std::mem::take(&mut self.current) {
            let id = r.live_id();
            match self.members.get(&id) {
                None => deltas.push(R::added(r.clone())),
                Some(prev) if prev.changed(&r) => deltas.push(R::updated(r.clone())),
                Some(_) => {}
            }
            next.insert(id, r);
        }
        for id in self.members.keys() {
            if !next.contains_key(id) {
                deltas.push(R::removed(*id));
            }
        }
        self.members = next;
        deltas.iter().filter_map(|delta| serde_json::to_string(delta).ok()).collect()
    }
}

/// Streams a live query's deltas until either side ends: the initial set,
/// then, on every change event of its model, what entered, changed in or
/// left the matching set.
async fn __follow_live_query(
    mut socket: WebSocket,
    db: Arc<RwLock<super::Database>>,
    mut query: Box<dyn __LiveQuery>,
) {
    let mut rx = { db.read().await.changefeed.subscribe() };
    {
        let g = db.read().await;
        query.read(&g);
    }
    if let Some(text) = query.initial_frame() {
        if socket.send(Message::Text(text.into())).await.is_err() {
            return;
        }
    }
    loop {
        match rx.recv().await {
            Ok(event) => {
                if event.model != query.model() {
                    continue;
                }
                {
                    let g = db.read().await;
                    query.read(&g);
                }
                for text in query.delta_frames() {
                    if socket.send(Message::Text(text.into())).await.is_err() {
                        return;
                    }
                }
            }
            // Each evaluation is complete, so the next event reports every
            // change since the last one.
            Err(tokio::sync::broadcast::error::RecvError::Lagged(_)) => continue,
            Err(tokio::sync::broadcast::error::RecvError::Closed) => break,
        }
    }
}
)rs";
}

// Relies on the shared text of `emit_live_query_sessions` being in the same generated module, and
// on `__{model}_is_unfiltered`, `__{model}_scan_matches` and `{model}_record_changed` existing
// there. The handshake body is filled separately, because it has a `$model$` of its own. Its
// handler name, `subscribe_live_` plus the snake form, is the one the route table refers to.
std::string emit_live_query_ws(const EmitContext& ctx, const Model& model) {
    // `matching` works in two steps: the scan tests narrow row references and collects ids, then
    // `get` loads the full records of those ids, dropping an id that yields none. Both steps run
    // under the caller's one read guard, so they see the same state. `keep_all` is worked out once
    // per connection and short-circuits the filter test for a query without filters. `MODEL` is
    // the schema's name, not the snake form, because the loop compares it with `event.model`: for
    // `OrderItem` it is "OrderItem", while the field of `Database` is `order_item`.
    return fill(R"rs(
/// Live-query WebSocket subscription for `$Model$`. Runs the generated closed-set query (narrow `__with_scan` + `__$model$_scan_matches`, materializing only matches), streams an initial `$Model$LiveDelta::Init`, then pushes removal-aware `Added` / `Updated` / `Removed` deltas as the matching set changes.
$handshake$

async fn handle_$model$_live_query(
    socket: WebSocket,
    db: Arc<RwLock<super::Database>>,
    params: HashMap<String, String>,
) {
    __follow_live_query(socket, db, Box::new(__LiveRows::<super::$Model$>::new(params))).await
}

impl __LiveRecord for super::$Model$ {
    type Id = $Id$;
    type Delta = super::$Model$LiveDelta;
    const MODEL: &'static str = $tag$;

    fn is_unfiltered(params: &HashMap<String, String>) -> bool {
        __$model$_is_unfiltered(params)
    }

    fn matching(db: &super::Database, params: &HashMap<String, String>, keep_all: bool) -> Vec<Self> {
        let __ids = db.$model$.__with_scan(
            None,
            |r| keep_all || __$model$_scan_matches(r, params),
            |__scan: &mut Vec<super::$Model$ScanRef<'_>>| __scan.iter().map(|r| r.$idf$).collect::<Vec<_>>(),
        );
        __ids.into_iter().filter_map(|__id| db.$model$.get(__id)).collect()
    }

    fn live_id(&self) -> $Id$ {
        self.$idf$
    }

    fn changed(&self, other: &Self) -> bool {
        $model$_record_changed(self, other)
    }

    fn init(rows: Vec<Self>) -> Self::Delta {
        super::$Model$LiveDelta::Init { rows }
    }

    fn added(row: Self) -> Self::Delta {
        super::$Model$LiveDelta::Added { row }
    }

    fn updated(row: Self) -> Self::Delta {
        super::$Model$LiveDelta::Updated { row }
    }

    fn removed(id: $Id$) -> Self::Delta {
        super::$Model$LiveDelta::Removed { id }
    }
}
)rs",
                {{"Model", model.name},
                 {"model", to_snake_case(model.name)},
                 {"tag", rust_string_literal(model.name)},
                 {"idf", identity_ident(model)},
                 {"Id", rust::identity_type(ctx.schema, model)},
                 {"handshake", emit_ws_handshake("subscribe_live_" + to_snake_case(model.name), fill(R"rs(
let connection = move |socket| -> __Connection { Box::pin(handle_$model$_live_query(socket, db, params)) };
__upgrade_socket(&headers, &allowed, ws, Box::new(connection))
)rs", {{"model", to_snake_case(model.name)}}))}});
}

}  // namespace brintdb::codegen::api
