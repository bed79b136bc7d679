package com.tumvek.halqon.example;

import com.tumvek.halqon.examples.EngineExample;
import java.awt.image.BufferedImage;
import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Comparator;
import java.util.LinkedHashSet;
import java.util.List;
import java.util.Set;
import java.util.regex.Matcher;
import java.util.regex.Pattern;
import java.util.stream.Stream;
import javax.imageio.ImageIO;

/**
 * The example host program, run as a user runs it: every request of the reference
 * (docs/requests.md, named by -Dhalqon.reference) is sent and succeeds, every file it says it
 * wrote is there and reads back as an image, and its output holds one line per request, with an
 * error record only under a request that failed.
 */
public final class ExampleRunTest {
    private ExampleRunTest() {}

    private static int passed = 0;
    private static int failed = 0;

    private static void check(boolean ok, String what) {
        if (ok) {
            passed++;
        } else {
            failed++;
            System.out.println("FAILED " + what);
        }
    }

    private static Set<String> documentedRequests(Path reference) throws Exception {
        Set<String> names = new LinkedHashSet<>();
        Pattern heading = Pattern.compile("^### \"([a-z0-9_]+)\"$");
        for (String line : Files.readAllLines(reference, StandardCharsets.UTF_8)) {
            Matcher m = heading.matcher(line);
            if (m.matches()) names.add(m.group(1));
        }
        return names;
    }

    private static void removeTree(Path dir) throws Exception {
        try (Stream<Path> s = Files.walk(dir)) {
            s.sorted(Comparator.reverseOrder()).map(Path::toFile).forEach(File::delete);
        }
    }

    public static void main(String[] args) throws Exception {
        Set<String> documented = documentedRequests(Path.of(System.getProperty("halqon.reference")));
        check(documented.size() > 0, "the reference names its requests");

        Path dir = Files.createTempDirectory("halqon-example");
        try {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            int unexpected;
            try (PrintStream capture = new PrintStream(bytes, true, StandardCharsets.UTF_8)) {
                unexpected = EngineExample.run(dir.resolve("images"), capture);
            }
            String output = bytes.toString(StandardCharsets.UTF_8);
            check(unexpected == 0, "every request meant to succeed succeeds:\n" + output);

            Pattern outcome = Pattern.compile("^(ok|failed) +([a-z0-9_]+): (.*)$");
            Set<String> succeeded = new LinkedHashSet<>();
            List<Path> written = new ArrayList<>();
            boolean inRecord = false;
            for (String line : output.split("\n", -1)) {
                if (line.isEmpty()) continue;
                Matcher m = outcome.matcher(line);
                if (m.matches()) {
                    inRecord = m.group(1).equals("failed");
                    if (!inRecord) succeeded.add(m.group(2));
                    int wrote = m.group(3).indexOf(", wrote ");
                    if (wrote >= 0) {
                        for (String p : m.group(3).substring(wrote + 8).split(", ")) written.add(Path.of(p));
                    }
                    continue;
                }
                check(inRecord && line.startsWith("  "), "a line that is neither an outcome nor a failure's record: "
                        + line);
            }
            for (String name : documented) check(succeeded.contains(name), "the example sends \"" + name + "\"");
            for (String name : succeeded) check(documented.contains(name), "\"" + name + "\" is in the reference");

            check(written.size() > 0, "the example names the files it wrote");
            for (Path p : written) {
                BufferedImage img = Files.isRegularFile(p) ? ImageIO.read(p.toFile()) : null;
                check(img != null && img.getWidth() > 0, "an image at " + p);
            }
        } finally {
            removeTree(dir);
        }
        System.out.println(passed + " passed, " + failed + " failed");
        System.exit(failed == 0 ? 0 : 1);
    }
}
