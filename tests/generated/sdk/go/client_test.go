// The shared client scenario, in Go, against a live generated server.
package sdktest

import (
	"context"
	"errors"
	"math"
	"net"
	"net/http"
	"net/http/httptest"
	"os"
	"strconv"
	"strings"
	"testing"
	"time"

	client "brintdb-client"
	older "brintdb-client-older"
)

var base = os.Getenv("BRINTDB_BASE_URL")
var token = os.Getenv("BRINTDB_TOKEN")

// authed is a client of the guarded server at base+path.
func authed(path string) *client.Client {
	return client.NewClientWithOptions(base+path, client.Options{BearerToken: token})
}

func newAccount(email, name string, age uint32, level client.Level) *client.AccountCreate {
	return &client.AccountCreate{Email: email, Name: name, Age: age, Score: 1.5, Level: level}
}

// current is the running test, so must can wrap a call's two results directly.
var current *testing.T

func must[T any](v T, err error) T {
	current.Helper()
	if err != nil {
		current.Fatalf("unexpected error: %v", err)
	}
	return v
}

func brintErr(t *testing.T, err error) *client.BrintDbError {
	t.Helper()
	var e *client.BrintDbError
	if !errors.As(err, &e) {
		t.Fatalf("expected a *BrintDbError, got %v", err)
	}
	return e
}

// The server refuses "/" and blanks in string ids, so the path is checked on a recorder.
func TestIdIsOnePathSegment(t *testing.T) {
	current = t
	var path string
	recorder := httptest.NewServer(http.HandlerFunc(func(w http.ResponseWriter, r *http.Request) {
		path = r.URL.EscapedPath()
		w.WriteHeader(404)
	}))
	defer recorder.Close()
	if got := must(client.NewClient(recorder.URL).GetSlot("a b/é")); got != nil || path != "/api/slot/a%20b%2F%C3%A9" {
		t.Fatalf("got %+v at %q", got, path)
	}
}

func TestScenario(t *testing.T) {
	current = t
	// Every trailing slash goes.
	c := authed("//")

	id := must(c.CreateAccount(newAccount("a@x", "Ann", 30, client.LevelHigh)))
	got := must(c.GetAccount(id))
	if got.Name != "Ann" || got.Level != client.LevelHigh || got.Nickname != nil {
		t.Fatalf("got %+v", got)
	}
	if missing := must(c.GetAccount("999999")); missing != nil {
		t.Fatalf("missing id gave %+v", missing)
	}
	got.Name = "Anna"
	if !must(c.UpdateAccount(id, got)) || must(c.GetAccount(id)).Name != "Anna" {
		t.Fatal("update did not replace the record")
	}
	if must(c.UpdateAccount("999999", got)) {
		t.Fatal("update of a missing id gave true")
	}
	if !must(c.DeleteAccount(id)) || must(c.DeleteAccount(id)) {
		t.Fatal("delete twice must give true, then false")
	}

	rows := []struct {
		name  string
		age   uint32
		level client.Level
	}{{"b", 20, client.LevelHigh}, {"c", 40, client.LevelHigh}, {"d", 30, client.LevelHigh}, {"e", 50, client.LevelLow}}
	for i, r := range rows {
		must(c.CreateAccount(newAccount("list"+string(rune('0'+i))+"@x", r.name, r.age, r.level)))
	}
	one, skip := 1, 1
	opts := &client.ListOptions{Limit: &one, Offset: &skip, Sort: "age", Order: "desc", Filter: map[string]string{"level": "High"}}
	page := must(c.ListAccountCard(opts))
	if page.Total != 3 || page.Limit != 1 || page.Offset != 1 || len(page.Data) != 1 || page.Data[0].Name != "d" {
		t.Fatalf("page %+v", page)
	}
	if full := must(c.ListAccount(opts)); full.Data[0].Age != 30 {
		t.Fatalf("full page %+v", full)
	}

	must(c.CreateAccount(newAccount("dup@x", "dup", 1, client.LevelLow)))
	_, err := c.CreateAccount(newAccount("dup@x", "dup2", 1, client.LevelLow))
	if e := brintErr(t, err); e.Status != 409 || !strings.Contains(e.Message, "unique") || !strings.Contains(string(e.Body), e.Message) {
		t.Fatalf("conflict %+v", e)
	}
	_, err = c.CreateAccount(newAccount("old@x", "old", 500, client.LevelLow))
	if e := brintErr(t, err); e.Status != 422 || strings.HasPrefix(e.Message, "HTTP ") || !strings.Contains(string(e.Body), e.Message) {
		t.Fatalf("invalid %+v", e)
	}

	_, err = authed("/nothing").ListAccount(nil)
	if e := brintErr(t, err); e.Status != 404 || e.Message != "no such route" {
		t.Fatalf("unrouted list %+v", e)
	}
	_, err = client.NewClient("http://127.0.0.1:1").GetAccount("1")
	if e := brintErr(t, err); e.Status != 0 {
		t.Fatalf("transport failure %+v", e)
	}

	if slot := must(c.CreateSlot(&client.SlotCreate{Id: "a:b@c+d", Note: "n"})); slot != "a:b@c+d" {
		t.Fatalf("slot id %q", slot)
	}
	if s := must(c.GetSlot("a:b@c+d")); s == nil || s.Note != "n" {
		t.Fatalf("slot %+v", s)
	}

	logID := must(c.CreateHTTPLog(&client.HTTPLogCreate{Path: "/x"}))
	if l := must(c.GetHTTPLog(logID)); l.Path != "/x" {
		t.Fatalf("log %+v", l)
	}
}

// A record the caller builds carries its server-filled texts empty: a
// replace with it keeps the stored ones.
func TestABuiltRecordReplacesWithItsServerFilledTextsEmpty(t *testing.T) {
	current = t
	c := authed("")
	id := must(c.CreateNote(&client.NoteCreate{Text: "a"}))
	stored := must(c.GetNote(id))
	if !must(c.UpdateNote(id, &client.Note{Text: "b"})) {
		t.Fatal("the replace found no record")
	}
	if got := must(c.GetNote(id)); got.Id != id || got.Text != "b" || got.At != stored.At || got.At == "" {
		t.Fatalf("got %+v, stored %+v", got, stored)
	}
}

func TestGuardAdmitsTheTokenOrAnExtraHeader(t *testing.T) {
	current = t
	_, err := client.NewClient(base).ListAccount(nil)
	if e := brintErr(t, err); e.Status != 401 || e.Message != "invalid or missing bearer token" {
		t.Fatalf("no token %+v", e)
	}
	viaHeader := client.NewClientWithOptions(base, client.Options{Header: http.Header{"Authorization": {"Bearer " + token}}})
	must(viaHeader.ListAccount(nil))
	// The token replaces an Authorization among the headers, whatever its case.
	stale := client.NewClientWithOptions(base, client.Options{BearerToken: token,
		Header: http.Header{"authorization": {"Bearer stale"}, "X-Trace": {"1"}}})
	must(stale.ListAccount(nil))
}

// A timeout and a context deadline both end a request to a server that never answers.
func TestTimeoutsAndDeadlinesEndARequest(t *testing.T) {
	current = t
	silent, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		t.Fatal(err)
	}
	defer silent.Close()
	url := "http://" + silent.Addr().String()

	started := time.Now()
	_, err = client.NewClientWithOptions(url, client.Options{Timeout: 200 * time.Millisecond}).GetAccount("1")
	var timeout net.Error
	if e := brintErr(t, err); e.Status != 0 || !errors.As(err, &timeout) || !timeout.Timeout() {
		t.Fatalf("timeout %+v", e)
	}
	ctx, cancel := context.WithTimeout(context.Background(), 200*time.Millisecond)
	defer cancel()
	_, err = client.NewClient(url).ListAccountContext(ctx, nil)
	if e := brintErr(t, err); e.Status != 0 || !errors.Is(err, context.DeadlineExceeded) {
		t.Fatalf("deadline %+v", e)
	}
	if elapsed := time.Since(started); elapsed > 5*time.Second {
		t.Fatalf("the two requests took %v", elapsed)
	}
}

func same(a, b float64) bool { return a == b || math.IsNaN(a) && math.IsNaN(b) }

func samePtr(a, b *float64) bool { return a == b || a != nil && b != nil && same(*a, *b) }

func TestNonFiniteFloatsTravelBothWays(t *testing.T) {
	current = t
	c := authed("")
	// The server's own "NaN", written by the suite without any SDK.
	if got := must(c.GetAccount(os.Getenv("BRINTDB_NAN_ID"))); !math.IsNaN(got.Score) {
		t.Fatalf("the server's NaN read as %v", got.Score)
	}

	nan, inf, negInf, half := math.NaN(), math.Inf(1), math.Inf(-1), 0.5
	made := map[uint64]client.SampleCreate{}
	for _, want := range []client.SampleCreate{
		{Value: nan, Flag: true}, {Value: inf, Spread: &negInf}, {Value: negInf, Spread: &nan, Flag: true}, {Value: 2.5, Spread: &half},
	} {
		got := must(c.GetSample(must(c.CreateSample(&want))))
		if !same(got.Value, want.Value) || !samePtr(got.Spread, want.Spread) || got.Flag != want.Flag {
			t.Fatalf("sent %+v, read %+v", want, got)
		}
		made[got.Id] = want
	}
	page := must(c.ListSample(&client.ListOptions{Filter: map[string]string{"flag": "true"}}))
	if len(page.Data) != 2 {
		t.Fatalf("flagged page %+v", page)
	}
	for _, row := range page.Data {
		if want := made[row.Id]; !same(row.Value, want.Value) || !samePtr(row.Spread, want.Spread) {
			t.Fatalf("sent %+v, listed %+v", want, row)
		}
	}

	row := page.Data[0]
	row.Value, row.Spread = negInf, &inf
	id := strconv.FormatUint(row.Id, 10)
	if !must(c.UpdateSample(id, &row)) {
		t.Fatal("update of a listed sample gave false")
	}
	if got := must(c.GetSample(id)); got.Value != negInf || got.Spread == nil || *got.Spread != inf {
		t.Fatalf("replaced with -inf/inf, read %+v", got)
	}
}

func TestAnOlderClientSkipsFieldsItDoesNotKnow(t *testing.T) {
	current = t
	id := must(authed("").CreateAccount(newAccount("older@x", "Old", 40, client.LevelLow)))
	old := older.NewClientWithOptions(base, older.Options{BearerToken: token})
	if got := must(old.GetAccount(id)); got.Name != "Old" {
		t.Fatalf("older client read %+v", got)
	}
	if page := must(old.ListAccount(nil)); page.Total == 0 {
		t.Fatalf("older client listed %+v", page)
	}
}
