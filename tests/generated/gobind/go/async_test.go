package gobindtest

import (
	"fmt"
	"math"
	"runtime"
	"sync"
	"testing"

	"brintdb"
)

// A handle used only through the async methods.
func TestAsync(t *testing.T) {
	db, err := brintdb.Open(t.TempDir())
	if err != nil {
		t.Fatal(err)
	}
	// The engine's worker thread keeps a goroutine of its own from its first
	// callback into Go on; count from there.
	if r := receiveOne(t, db.CountUserAsync()); r.Err != nil || r.Value != 0 {
		t.Fatalf("first count: %#v", r)
	}
	baseline := runtime.NumGoroutine()

	const writers, each = 8, 50
	ids := make(chan string, writers*each)
	var wg sync.WaitGroup
	for w := 0; w < writers; w++ {
		wg.Add(1)
		go func(w int) {
			defer wg.Done()
			pending := make([]<-chan brintdb.Result[string], 0, each)
			for i := 0; i < each; i++ {
				pending = append(pending, db.InsertUserAsync(user(fmt.Sprintf("u%d-%d", w, i), uint32(i))))
			}
			for _, ch := range pending {
				r := receiveOne(t, ch)
				if r.Err != nil || r.Value == "" {
					t.Errorf("async insert: %#v", r)
					return
				}
				ids <- r.Value
			}
		}(w)
	}
	wg.Wait()
	close(ids)
	seen := map[string]bool{}
	for id := range ids {
		seen[id] = true
	}
	if len(seen) != writers*each {
		t.Fatalf("%d distinct ids, want %d", len(seen), writers*each)
	}

	var some string
	for id := range seen {
		some = id
		break
	}
	if r := receiveOne(t, db.CountUserAsync()); r.Err != nil || r.Value != writers*each {
		t.Fatalf("count: %#v", r)
	}
	if r := receiveOne(t, db.AllUserAsync()); r.Err != nil || len(r.Value) != writers*each {
		t.Fatalf("all: %d rows, %v", len(r.Value), r.Err)
	}
	got := receiveOne(t, db.GetUserAsync(some))
	if got.Err != nil || got.Value == nil || got.Value.Id != some {
		t.Fatalf("get: %#v", got)
	}
	if r := receiveOne(t, db.GetUserAsync("00000000-0000-4000-8000-000000000000")); r.Err != nil || r.Value != nil {
		t.Fatalf("get of an absent id: %#v", r)
	}
	renamed := *got.Value
	renamed.Name = "renamed"
	if r := receiveOne(t, db.UpdateUserAsync(some, renamed)); r.Err != nil || !r.Value {
		t.Fatalf("update: %#v", r)
	}
	if r := receiveOne(t, db.DeleteUserAsync(some)); r.Err != nil || !r.Value {
		t.Fatalf("delete: %#v", r)
	}
	if r := receiveOne(t, db.DeleteUserAsync(some)); r.Err != nil || r.Value {
		t.Fatalf("second delete: %#v", r)
	}
	// A name still held: not the one just renamed away and deleted.
	taken := "u0-0"
	if got.Value.Name == taken {
		taken = "u0-1"
	}
	if r := receiveOne(t, db.InsertUserAsync(user(taken, 1))); r.Err == nil {
		t.Fatal("a duplicate unique name was accepted")
	} else {
		wantCode(t, "async duplicate", r.Err, 4)
	}

	// Refused before the engine is reached: a value that does not encode.
	bad := user("nan", 1)
	bad.Score = math.NaN()
	if r := receiveOne(t, db.InsertUserAsync(bad)); r.Err == nil {
		t.Fatal("a NaN score was encoded")
	}

	// Refused inside the call: the completion arrives before the call returns.
	db.Close()
	wantCode(t, "async count after close", receiveOne(t, db.CountUserAsync()).Err, 1)
	wantCode(t, "async insert after close", receiveOne(t, db.InsertUserAsync(user("late", 1))).Err, 1)

	settleGoroutines(t, baseline)
}
