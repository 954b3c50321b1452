// The shared client scenario, in Go, against a live generated server.
package sdktest

import (
	"errors"
	"net/http"
	"net/http/httptest"
	"os"
	"strings"
	"testing"

	client "brintdb-client"
)

var base = os.Getenv("BRINTDB_BASE_URL")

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
	c := client.NewClient(base + "//")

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

	_, err = client.NewClient(base + "/nothing").ListAccount(nil)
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

	// float64 cannot hold the server's "NaN" text: a decode error, status 0.
	_, err = c.GetAccount(os.Getenv("BRINTDB_NAN_ID"))
	if e := brintErr(t, err); e.Status != 0 {
		t.Fatalf("NaN record %+v", e)
	}
}
