pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Particles
import Quillmere.UI

// One burst of a card's stars (see StarburstView): removes itself once its last stars are
// gone. A file of its own, made by name on the first burst, so Qt Quick's particles load
// only then.
ParticleSystem {
    id: system

    required property StarburstViewModel stars

    // Radians per second, as the figures are given, in Qt's degrees.
    readonly property real degreesPerRadian: 180 / Math.PI
    // The star's side: sizes are given as scales of it.
    readonly property real star: 20

    function stopBirths() {
        large.enabled = false
        small.enabled = false
    }

    objectName: "starburstBurst"
    anchors.fill: parent
    // A card's view loses its QML context at once when the card goes (a workspace
    // switch drops them all) and its items only later; Qt 6.4's particle clock
    // would still run the affectors below, whose call into script then finds no
    // engine and crashes. Stopped with the context, nothing ticks in between.
    Component.onDestruction: system.running = false

    ImageParticle {
        groups: ["large"]
        system: system
        source: system.stars.starImage
        color: Theme.starburstLarge
        rotationVelocity: 2.4 * system.degreesPerRadian
        rotationVelocityVariation: 3.4 * system.degreesPerRadian
    }
    ImageParticle {
        groups: ["small"]
        system: system
        source: system.stars.starImage
        color: Theme.starburstSmall
    }

    // Each star fades as it ages. Not through a colour table: Qt 6.4 draws such
    // particles with a shader that leaves one texture coordinate unwritten, which
    // Mesa's llvmpipe samples at a wild address and crashes on.
    Affector {
        groups: ["large"]
        system: system
        onAffectParticles: (particles, dt) => {
            for (const star of particles) {
                star.alpha = Theme.starburstLarge.a * system.stars.largeOpacityAt(star.lifeSpan - star.lifeLeft())
                star.update = true
            }
        }
    }
    Affector {
        groups: ["small"]
        system: system
        onAffectParticles: (particles, dt) => {
            for (const star of particles) {
                star.alpha = Theme.starburstSmall.a * system.stars.smallOpacityAt(star.lifeSpan - star.lifeLeft())
                star.update = true
            }
        }
    }

    Emitter {
        id: large
        objectName: "starburstLargeEmitter"
        system: system
        group: "large"
        anchors.centerIn: parent
        width: system.stars.emitterSize.width
        height: system.stars.emitterSize.height
        emitRate: 90
        lifeSpan: 1000
        lifeSpanVariation: 350
        size: 0.42 * system.star
        sizeVariation: 0.3 * system.star
        // Shrinking by 0.35 of the star each second of a one-second life.
        endSize: (0.42 - 0.35) * system.star
        velocity: AngleDirection { angleVariation: 180; magnitude: 46; magnitudeVariation: 34 }
    }
    Emitter {
        id: small
        objectName: "starburstSmallEmitter"
        system: system
        group: "small"
        anchors.centerIn: parent
        width: system.stars.emitterSize.width
        height: system.stars.emitterSize.height
        emitRate: 60
        lifeSpan: 600
        size: 0.16 * system.star
        sizeVariation: 0.1 * system.star
        velocity: AngleDirection { angleVariation: 180; magnitude: 90; magnitudeVariation: 40 }
    }

    SequentialAnimation {
        running: true
        PauseAnimation { duration: Theme.starburstBirthDuration }
        ScriptAction { script: system.stopBirths() }
        PauseAnimation { duration: Theme.starburstDuration - Theme.starburstBirthDuration }
        ScriptAction { script: system.destroy() }
    }
}
