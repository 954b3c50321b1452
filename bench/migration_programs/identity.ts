// An identity transform over the line protocol, for the escape benchmark.
const decoder = new TextDecoder();
let pending = "";
for await (const chunk of Bun.stdin.stream()) {
    pending += decoder.decode(chunk, { stream: true });
    let end;
    while ((end = pending.indexOf("\n")) >= 0) {
        const line = pending.slice(0, end);
        pending = pending.slice(end + 1);
        process.stdout.write(JSON.stringify(JSON.parse(line).row) + "\n");
    }
}
